#pragma once

// A small HTTPS server for the updater's tests: a test CA and a certificate for 127.0.0.1 made
// with the openssl program, and a fixed table of answers, served one connection at a time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace updater_test {

struct Answer {
    int status = 200;
    std::string body{};
    std::string extra_headers{}; // "Name: value\r\n" lines
    // Announces a longer body than is sent, then closes.
    bool truncate = false;
};

class HttpsServer {
public:
    // Makes the CA and certificate in `folder`.
    HttpsServer(const std::filesystem::path& folder, std::map<std::string, Answer> answers);
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;
    ~HttpsServer();

    // Sets (or replaces) the answer for `path`, e.g. one that names the server's own URLs.
    void answer(const std::string& path, Answer answer);

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] std::string url(const std::string& path) const;
    // The CA that signed the server's certificate, as a PEM file.
    [[nodiscard]] const std::filesystem::path& ca_file() const { return m_ca_file; }

private:
    void serve();

    std::map<std::string, Answer> m_answers;
    std::filesystem::path m_ca_file;
    struct State;
    std::unique_ptr<State> m_state;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace updater_test
