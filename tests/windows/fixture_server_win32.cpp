// The Windows stand-in for the local server, placed as server/tavrin-server.exe beside
// tavrin.exe. It says something on standard error, writes its process id to the file named by
// TAVRIN_FIXTURE_LOG, announces its port and answers every HTTP request with a small page.
// With TAVRIN_FIXTURE_MODE=exit_early it exits with code 3 before announcing anything. With
// TAVRIN_FIXTURE_GO set it holds its announcement back until the file so named exists (for at
// most a minute), so that a test can look at the splash.

#include <asio.hpp>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

void serve(std::shared_ptr<asio::ip::tcp::socket> socket) {
    auto buffer = std::make_shared<std::string>(4096, '\0');
    socket->async_read_some(asio::buffer(*buffer), [socket, buffer](asio::error_code ec,
                                                                    std::size_t) {
        if (ec) return;
        static const std::string page = "<!doctype html><title>Tavrin</title><p>fixture</p>";
        auto response = std::make_shared<std::string>(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
            std::to_string(page.size()) + "\r\n\r\n" + page);
        asio::async_write(*socket, asio::buffer(*response),
                          [socket, response](asio::error_code, std::size_t) {});
    });
}

void accept(asio::ip::tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](asio::error_code ec, asio::ip::tcp::socket socket) {
        if (!ec) serve(std::make_shared<asio::ip::tcp::socket>(std::move(socket)));
        accept(acceptor);
    });
}

} // namespace

int main() {
    const char* mode = std::getenv("TAVRIN_FIXTURE_MODE");
    if (mode != nullptr && std::string_view(mode) == "exit_early") {
        std::fputs("fixture giving up\n", stderr);
        return 3;
    }
    if (const char* log = std::getenv("TAVRIN_FIXTURE_LOG")) {
        if (std::FILE* file = std::fopen(log, "w")) {
            std::fprintf(file, "%lu\n", static_cast<unsigned long>(::GetCurrentProcessId()));
            std::fclose(file);
        }
    }
    std::fputs("fixture starting\n", stderr);
    std::fflush(stderr);
    if (const char* go = std::getenv("TAVRIN_FIXTURE_GO")) {
        for (int waited = 0; waited < 60'000; waited += 50) {
            if (::GetFileAttributesA(go) != INVALID_FILE_ATTRIBUTES) break;
            ::Sleep(50);
        }
    }

    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(
        context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::printf("TAVRIN_PORT=%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::fflush(stdout);
    accept(acceptor);
    context.run();
    return 0;
}
