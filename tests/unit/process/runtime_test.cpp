/*
 * Tests the shared async runtime and its TCP connect helper. A task posted to runtime() runs on a
 * thread other than the caller's. A detached task that throws leaves the other tasks running.
 * sleep_for() waits at least the time it is given. The connect tests use plain listening sockets
 * that never accept, so what each test sees is decided by the kernel's backlog: a successful
 * connect, a refusal, or a time-out.
 */
#include "platform/async/runtime.hpp"
#include "tests/unit/process/async_test_support.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::async::runtime;

// The same object comes back on every call, and the thread id captured by the posted task must
// differ from the test thread's id.
TEST(AsyncRuntime, IsOneContextServedByThreadsOfItsOwn) {
    EXPECT_EQ(&runtime(), &runtime());
    std::promise<std::thread::id> ran_on;
    asio::post(runtime(), [&ran_on] { ran_on.set_value(std::this_thread::get_id()); });
    auto future = ran_on.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

// Four detached tasks throw after 1 ms. A fifth task that completes its 20 ms sleep shows that the
// failures did not stop the threads that serve the runtime.
TEST(AsyncRuntime, ATaskEndedByAnExceptionEndsAloneAndTheRuntimeServesOn) {
    for (int i = 0; i < 4; ++i) {
        platform::async::spawn_detached([]() -> asio::awaitable<void> {
            co_await platform::async::sleep_for(1ms);
            throw std::runtime_error("task failure");
        }());
    }
    std::promise<void> done;
    platform::async::spawn_detached([](std::promise<void>& finished) -> asio::awaitable<void> {
        co_await platform::async::sleep_for(20ms);
        finished.set_value();
    }(done));
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(AsyncRuntime, SleepForWaitsAtLeastTheDuration) {
    const auto start = Clock::now();
    tavrin_test::run_on_runtime(platform::async::sleep_for(100ms));
    EXPECT_GE(Clock::now() - start, 100ms);
}

// The acceptors live on m_context, which is never run. Connections therefore finish the handshake
// in the kernel backlog and are never accepted.
class TcpConnect : public testing::Test {
protected:
    // Always dials the IPv4 loopback address, so only the port and the time limit vary between
    // tests.
    static asio::awaitable<platform::Result<asio::ip::tcp::socket>>
    connect(std::uint16_t port, std::chrono::milliseconds timeout) {
        return platform::async::tcp_connect(asio::ip::address_v4::loopback(), port, timeout);
    }

    // A listening socket on 127.0.0.1 that accepts nothing; connections wait in its backlog.
    asio::ip::tcp::acceptor listen(int backlog) {
        asio::ip::tcp::acceptor acceptor(m_context);
        acceptor.open(asio::ip::tcp::v4());
        // Port 0 lets the system pick a free port; the tests read the chosen port back through
        // local_endpoint().
        acceptor.bind({asio::ip::address_v4::loopback(), 0});
        acceptor.listen(backlog);
        return acceptor;
    }

    asio::io_context m_context;
};

TEST_F(TcpConnect, ConnectsToAListeningSocket) {
    auto acceptor = listen(8);
    const auto port = acceptor.local_endpoint().port();
    auto connected = tavrin_test::run_on_runtime(connect(port, 2000ms));
    ASSERT_TRUE(connected) << connected.error().message;
    EXPECT_TRUE(connected->is_open());
    EXPECT_EQ(connected->remote_endpoint().port(), port);
}

TEST_F(TcpConnect, RefusedPortFailsWithoutWaitingForTheTimeOut) {
    std::uint16_t port = 0;
    {
        // The acceptor closes when this block ends, so the port has nothing listening when the
        // connect runs.
        auto acceptor = listen(1);
        port = acceptor.local_endpoint().port();
    }
    const auto start = Clock::now();
    // The 10 s limit is far above the 5 s bound checked below, so the test passes only if a
    // refusal is reported without waiting for the time-out.
    auto connected = tavrin_test::run_on_runtime(connect(port, 10000ms));
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message, "Connection refused (os error 111)");
    EXPECT_LT(Clock::now() - start, 5s);
}

// Linux drops a SYN when the listener's accept queue is full, so a connect to it hangs.
TEST_F(TcpConnect, TimesOutWhenTheListenerTakesNoMoreConnections) {
    // A backlog of 0 lets the queue fill after very few pending connections.
    auto acceptor = listen(0);
    const auto port = acceptor.local_endpoint().port();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::vector<int> fillers;
    const auto connect_filler = [&] {
        // Non-blocking sockets let each connect return at once while its handshake stays pending
        // in the listener's queue.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
        return fd;
    };
    for (int i = 0; i < 4; ++i)
        connect_filler();
    // Make sure a further connection really hangs; otherwise this system cannot show it.
    pollfd probe{.fd = connect_filler(), .events = POLLOUT, .revents = 0};
    // If the probe becomes writable within 300 ms, its connection completed and the queue is not
    // full. The time-out cannot be shown on that system, so the test is skipped.
    const bool probe_connected = ::poll(&probe, 1, 300) > 0;

    const auto start = Clock::now();
    std::optional<platform::Result<asio::ip::tcp::socket>> connected;
    if (!probe_connected) connected.emplace(tavrin_test::run_on_runtime(connect(port, 300ms)));
    const auto elapsed = Clock::now() - start;
    // The filler sockets are closed before a possible skip, so no descriptor outlives the test on
    // either path.
    for (const int fd : fillers)
        ::close(fd);
    if (probe_connected) GTEST_SKIP() << "the listener's backlog does not fill up here";

    ASSERT_FALSE(*connected);
    EXPECT_NE(connected->error().message.find("timed out"), std::string::npos)
        << connected->error().message;
    // The elapsed time is bounded from both sides: at least the 300 ms limit, but well under 5 s.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 5s);
}

} // namespace
