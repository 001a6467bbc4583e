#include "tests/unit/updater/https_server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace updater_test {
namespace fs = std::filesystem;
namespace {

void run(const std::string& command) {
    // Output is discarded and any non-zero exit status throws, so a failing openssl stops the
    // fixture at once.
    if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

} // namespace

struct HttpsServer::State {
    SSL_CTX* context = nullptr;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::mutex answers_lock;
};

HttpsServer::HttpsServer(const fs::path& folder, std::map<std::string, Answer> answers)
    : m_answers(std::move(answers)), m_ca_file(folder / "ca.pem"),
      m_state(std::make_unique<State>()) {
    const std::string dir = folder.string();
    const std::string openssl = TAVRIN_OPENSSL;
    // A self-signed CA whose ca.pem becomes ca_file() for clients.
    run(openssl + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1" +
        " -subj /CN=tavrin-test-ca -keyout " + dir + "/ca.key -out " + dir + "/ca.pem");
    run(openssl + " req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes" +
        " -subj /CN=127.0.0.1 -keyout " + dir + "/server.key -out " + dir + "/server.csr");
    run("printf 'subjectAltName=IP:127.0.0.1\\n' > " + dir + "/san.ext");
    // Signs the server request with the CA, valid for one day.
    run(openssl + " x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
        "/ca.key -CAcreateserial -days 1 -extfile " + dir + "/san.ext -out " + dir + "/server.pem");

    m_state->context = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(m_state->context, (dir + "/server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_state->context, (dir + "/server.key").c_str(),
                                    SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the test certificate does not load");

    // Port 0 in the zeroed address lets the kernel choose a port, which getsockname reads back
    // into m_port.
    m_state->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_state->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_state->listener, 16) != 0 ||
        ::getsockname(m_state->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the test server cannot listen");
    m_port = ntohs(address.sin_port);
    // Started last, once the context and listener are ready, since serve() uses both.
    m_thread = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    // Shutting down the listener makes the blocked accept4 fail, which ends serve().
    m_state->stopping = true;
    ::shutdown(m_state->listener, SHUT_RDWR);
    // Joined before the listener is closed and the context freed, since serve() may still be using
    // them.
    m_thread.join();
    ::close(m_state->listener);
    SSL_CTX_free(m_state->context);
}

void HttpsServer::answer(const std::string& path, Answer answer) {
    const std::lock_guard guard(m_state->answers_lock);
    m_answers.insert_or_assign(path, std::move(answer));
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

void HttpsServer::serve() {
    while (!m_state->stopping) {
        const int client = ::accept4(m_state->listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Reached after shutdown or any accept error.
        if (client < 0) return;
        SSL* ssl = SSL_new(m_state->context);
        SSL_set_fd(ssl, client);
        // A failed handshake, such as a client refusing the certificate, skips straight to
        // cleanup.
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            // Reads only up to the blank line that ends the headers, so request bodies are
            // ignored; a closed or failing read ends the loop early.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const auto first_space = request.find(' ');
            // For "GET /latest?x=1 HTTP/1.1" the target is /latest?x=1. With no space at all the
            // target is empty and the answer falls to 404.
            const auto second_space = request.find(' ', first_space + 1);
            std::string target =
                first_space == std::string::npos
                    ? std::string()
                    : request.substr(first_space + 1, second_space - first_space - 1);
            // Answers are keyed by path; the query is ignored.
            const std::string path = target.substr(0, target.find('?'));
            // Unknown paths get status 404 with an empty body.
            Answer answer{.status = 404};
            {
                const std::lock_guard guard(m_state->answers_lock);
                if (const auto it = m_answers.find(path); it != m_answers.end())
                    answer = it->second;
            }
            // A truncated answer announces 1000 bytes it never sends, so the client finds bytes
            // remaining when the connection closes.
            const std::size_t announced = answer.body.size() + (answer.truncate ? 1000 : 0);
            const std::string response = "HTTP/1.1 " + std::to_string(answer.status) +
                                         " Test\r\nContent-Length: " + std::to_string(announced) +
                                         "\r\nConnection: close\r\n" + answer.extra_headers +
                                         "\r\n" + answer.body;
            SSL_write(ssl, response.data(), static_cast<int>(response.size()));
            // Truncated answers skip the TLS shutdown, so their connection ends abruptly.
            if (!answer.truncate) SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(client);
    }
}

} // namespace updater_test
