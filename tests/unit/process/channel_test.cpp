/*
 * Checks the bounded channel from make_channel: values arrive in send order, a full queue holds
 * senders back, the receiver sees Closed once every live sender is gone and the queue is empty,
 * and sends fail after the receiver is dropped. Blocking receives run on the test thread with
 * recv_blocking_until. Coroutine receives from recv_until run on the shared runtime, either
 * through run_on_runtime or through co_spawn with use_future. Each receive yields a RecvResult
 * whose index 0 holds a value, alongside the Closed and TimedOut alternatives.
 */
#include "platform/async/channel.hpp"
#include "tests/unit/process/async_test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::async::Closed;
using platform::async::make_channel;
using platform::async::RecvResult;
using platform::async::TimedOut;
using Clock = std::chrono::steady_clock;

// Long enough never to matter when the code is right.
constexpr auto kGenerous = 10s;

// Records a failure and returns a default T instead of letting std::get throw, so the test goes on
// to its later checks.
template <class T> T value_of(const RecvResult<T>& result) {
    EXPECT_EQ(result.index(), 0u) << "expected a value";
    return result.index() == 0 ? std::get<0>(result) : T{};
}

// The moved-from sender still exists when Closed arrives, so only the copy and the moved-to sender
// kept the channel open.
TEST(Channel, DeliversInOrderAndClosesOnceTheLastSenderIsGoneAndTheQueueIsEmpty) {
    auto [sender, receiver] = make_channel<int>(4);
    {
        auto copy = sender;
        EXPECT_TRUE(sender.send(1));
        EXPECT_TRUE(copy.send(2));
        auto moved = std::move(sender);
        EXPECT_TRUE(moved.send(3));
    }
    const auto deadline = Clock::now() + kGenerous;
    EXPECT_EQ(value_of(receiver.recv_blocking_until(deadline)), 1);
    EXPECT_EQ(value_of(receiver.recv_blocking_until(deadline)), 2);
    EXPECT_EQ(value_of(receiver.recv_blocking_until(deadline)), 3);
    // All three queued values are delivered before the close is reported.
    EXPECT_TRUE(std::holds_alternative<Closed>(receiver.recv_blocking_until(deadline)));
}

TEST(Channel, FullQueueHoldsTheSenderUntilAValueIsTaken) {
    auto [sender, receiver] = make_channel<int>(1);
    std::atomic<int> sent{0};
    std::thread producer([&sender, &sent] {
        for (int i = 1; i <= 3; ++i) {
            EXPECT_TRUE(sender.send(i));
            // Set only after send returns, so sent shows how many sends have finished.
            sent = i;
        }
    });
    // The first value fits; the second waits for room.
    std::this_thread::sleep_for(200ms);
    // With capacity 1, the second send cannot finish until the receiver takes the first value.
    EXPECT_EQ(sent.load(), 1);

    const auto deadline = Clock::now() + kGenerous;
    for (int expected = 1; expected <= 3; ++expected) {
        EXPECT_EQ(value_of(receiver.recv_blocking_until(deadline)), expected);
    }
    // Joined only after all three receives, because the producer cannot finish its sends until the
    // values are taken.
    producer.join();
    EXPECT_EQ(sent.load(), 3);
}

TEST(Channel, DroppingTheReceiverReleasesABlockedSenderAndFailsLaterSends) {
    auto [sender, receiver] = make_channel<std::string>(1);
    ASSERT_TRUE(sender.send("queued"));
    auto blocked = std::async(std::launch::async, [&sender] { return sender.send("waiting"); });
    // The queue's single slot holds "queued", so this send is still waiting after 100 ms.
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);

    { auto gone = std::move(receiver); }
    ASSERT_EQ(blocked.wait_for(kGenerous), std::future_status::ready);
    // The waiting send is released with false rather than left blocked.
    EXPECT_FALSE(blocked.get());
    EXPECT_FALSE(sender.send("later"));
}

TEST(Channel, BlockingReceiveTimesOutAtTheDeadlineButAQueuedValueBeatsAPassedDeadline) {
    auto [sender, receiver] = make_channel<int>(1);
    const auto start = Clock::now();
    EXPECT_TRUE(std::holds_alternative<TimedOut>(receiver.recv_blocking_until(start + 50ms)));
    // The time-out is reported no earlier than the deadline.
    EXPECT_GE(Clock::now() - start, 50ms);

    ASSERT_TRUE(sender.send(7));
    // The deadline here has already passed, yet the queued value is returned instead of TimedOut.
    EXPECT_EQ(value_of(receiver.recv_blocking_until(start)), 7);
}

TEST(ChannelAsync, ReceivesAValueSentLaterFromAPlainThread) {
    auto [sender, receiver] = make_channel<int>(1);
    std::thread producer([&sender] {
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(sender.send(42));
    });
    // The receive starts before the producer's 50 ms delay ends, so it must wait and then be woken
    // by a send from a thread outside the runtime.
    auto result = tavrin_test::run_on_runtime(receiver.recv_until(Clock::now() + kGenerous));
    producer.join();
    EXPECT_EQ(value_of(result), 42);
}

TEST(ChannelAsync, EndsWithClosedWhenTheLastSenderGoesWhileWaiting) {
    auto [sender, receiver] = make_channel<int>(1);
    std::thread producer([moved = std::move(sender)]() mutable {
        std::this_thread::sleep_for(50ms);
        // Moving into a local destroys the only sender at the end of the body, while the receive
        // is waiting.
        auto gone = std::move(moved);
    });
    auto result = tavrin_test::run_on_runtime(receiver.recv_until(Clock::now() + kGenerous));
    producer.join();
    EXPECT_TRUE(std::holds_alternative<Closed>(result));
}

TEST(ChannelAsync, TimesOutOnceTheDeadlineHasPassed) {
    auto [sender, receiver] = make_channel<int>(1);
    const auto start = Clock::now();
    auto result = tavrin_test::run_on_runtime(receiver.recv_until(start + 100ms));
    EXPECT_TRUE(std::holds_alternative<TimedOut>(result));
    EXPECT_GE(Clock::now() - start, 100ms);

    // The channel still works after a time-out.
    ASSERT_TRUE(sender.send(5));
    // The queued value wins over a deadline that has passed, as in the blocking case.
    EXPECT_EQ(value_of(tavrin_test::run_on_runtime(receiver.recv_until(start))), 5);
}

// The losing side of an awaitable `||` is cancelled; a receive that ignored the cancellation
// would hold the race open until its own deadline, far beyond the runner's limit.
TEST(ChannelAsync, ACancelledReceiveEndsAtOnceAndLeavesTheQueueToTheNextReceive) {
    auto [sender, receiver] = make_channel<int>(1);
    const bool slept_first = tavrin_test::run_on_runtime(
        [](platform::async::Receiver<int>& events) -> asio::awaitable<bool> {
            using namespace asio::experimental::awaitable_operators;
            // The 10-minute deadline is far beyond run_on_runtime's 30 s limit, so only
            // cancellation can end this receive in time.
            auto receiving = events.recv_until(Clock::now() + 10min);
            auto sleeping = platform::async::sleep_for(50ms);
            // The operator flattens the receive's variant: the sleep's outcome is the monostate.
            const auto outcome = co_await (std::move(receiving) || std::move(sleeping));
            co_return std::holds_alternative<std::monostate>(outcome);
        }(receiver));
    EXPECT_TRUE(slept_first);

    // A value sent after the cancellation reaches the next receive, so the cancelled one took
    // nothing from the queue.
    ASSERT_TRUE(sender.send(3));
    EXPECT_EQ(value_of(tavrin_test::run_on_runtime(receiver.recv_until(Clock::now()))), 3);
}

// More waiting receivers than worker threads: if a wait blocked its thread, the timer task
// could not run until the receivers' distant deadline.
TEST(ChannelAsync, WaitingReceiversLeaveTheWorkerThreadsFree) {
    constexpr int kReceivers = 6;
    std::vector<platform::async::Sender<int>> senders;
    std::vector<platform::async::Receiver<int>> receivers;
    for (int i = 0; i < kReceivers; ++i) {
        auto [sender, receiver] = make_channel<int>(1);
        senders.push_back(std::move(sender));
        receivers.push_back(std::move(receiver));
    }
    // The 60 s deadline is longer than kGenerous, so threads held by waiting receivers would make
    // the sleep's wait below fail.
    const auto deadline = Clock::now() + 60s;
    std::vector<std::future<RecvResult<int>>> waits;
    for (auto& receiver : receivers) {
        waits.push_back(asio::co_spawn(platform::async::runtime(), receiver.recv_until(deadline),
                                       asio::use_future));
    }

    const auto slept = asio::co_spawn(platform::async::runtime(), platform::async::sleep_for(10ms),
                                      asio::use_future);
    // The short sleep completes only if some worker thread is free while all six receives wait.
    EXPECT_EQ(slept.wait_for(kGenerous), std::future_status::ready);

    for (int i = 0; i < kReceivers; ++i)
        EXPECT_TRUE(senders[static_cast<std::size_t>(i)].send(i));
    for (int i = 0; i < kReceivers; ++i) {
        auto& wait = waits[static_cast<std::size_t>(i)];
        ASSERT_EQ(wait.wait_for(kGenerous), std::future_status::ready);
        // Each future gets its own channel's index, so the values do not cross between receivers.
        EXPECT_EQ(value_of(wait.get()), i);
    }
}

} // namespace
