#include "tests/e2e/harness.hpp"
#include "tests/e2e/harness_detail.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

namespace tavrin::e2e {

using namespace detail;

// -----------------------------------------------------------------------------------------
// Loopback TCP and HTTP

namespace {

[[nodiscard]] Result<UniqueFd> connect_loopback(std::uint16_t port, milliseconds timeout) {
    // The socket is non-blocking so connect returns EINPROGRESS instead of hanging; the wait then
    // goes through poll with the timeout.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Error::from_errno("socket", errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string target = "127.0.0.1:" + std::to_string(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return Error::from_errno("connect to " + target, errno);
        pollfd entry{.fd = fd.get(), .events = POLLOUT, .revents = 0};
        // A poll result of 0 (time ran out) and a poll error both count as a timeout.
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
            return Error{"connect to " + target + " timed out"};
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return Error::from_errno("connect to " + target, error);
    }
    return fd;
}

} // namespace

Result<void> tcp_connect(std::uint16_t port, milliseconds timeout) {
    auto fd = connect_loopback(port, timeout);
    // The connected socket closes when fd goes out of scope, since only the outcome matters.
    if (!fd) return fd.error();
    return {};
}

Result<HttpResponse> http_get(std::uint16_t port, std::string_view path, milliseconds timeout) {
    // Connecting gets the full timeout of its own; the read loop below waits only for what is left
    // of it by this deadline.
    const auto deadline = Clock::now() + timeout;
    auto fd = connect_loopback(port, timeout);
    if (!fd) return fd.error();
    const std::string request = "GET " + std::string(path) +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than a SIGPIPE. A short send
    // counts as a failure.
    if (::send(fd->get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return Error::from_errno("send", errno);

    std::string response;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        pollfd entry{.fd = fd->get(), .events = POLLIN, .revents = 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return Error{"no complete HTTP response within " + ms_text(timeout) +
                         "; got: " + tail(response)};
        char buffer[4096];
        const ssize_t n = ::recv(fd->get(), buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return Error::from_errno("recv", errno);
        // With Connection: close, the server closing the socket (a read of 0) marks the end of the
        // response.
        if (n == 0) break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    const auto head_end = response.find("\r\n\r\n");
    if (!response.starts_with("HTTP/") || head_end == std::string::npos)
        return Error{"not an HTTP response: " + tail(response)};
    HttpResponse parsed;
    parsed.head = response.substr(0, head_end);
    parsed.body = response.substr(head_end + 4);
    // The status is the number after the first space, e.g. "HTTP/1.1 404 Not Found" gives 404.
    parsed.status = std::atoi(response.c_str() + response.find(' ') + 1);
    return parsed;
}

} // namespace tavrin::e2e
