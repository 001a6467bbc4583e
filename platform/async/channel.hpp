#pragma once

// A bounded queue between plain threads (the senders) and one receiver that may wait either as
// a coroutine on the async runtime or as a plain thread.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_state.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <variant>

namespace platform::async {

// Every sender is gone and nothing is left in the queue.
struct Closed {};
// The deadline passed before a value came.
struct TimedOut {};

template <class T> using RecvResult = std::variant<T, Closed, TimedOut>;

namespace detail {

// A receiving coroutine that waits for a send, a close or its deadline.
class ParkedReceive {
public:
    virtual ~ParkedReceive() = default;
    // Resumes the coroutine on its own executor; called at most once.
    virtual void resume() = 0;
};

template <class Handler> class ParkedReceiveFor final : public ParkedReceive {
public:
    explicit ParkedReceiveFor(Handler handler) : m_handler(std::move(handler)) {}
    void resume() override { asio::post(std::move(m_handler)); }

private:
    Handler m_handler;
};

template <class T> class ChannelState {
public:
    using Clock = std::chrono::steady_clock;

    // A capacity of 0 would make every send wait forever; it behaves as 1.
    explicit ChannelState(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

    bool send(T value) {
        std::unique_ptr<ParkedReceive> parked;
        {
            std::unique_lock lock(m_mutex);
            m_room.wait(lock, [this] { return !m_receiver_alive || m_queue.size() < m_capacity; });
            if (!m_receiver_alive) return false;
            m_queue.push_back(std::move(value));
            parked = std::move(m_parked);
        }
        m_arrival.notify_one();
        if (parked) parked->resume();
        return true;
    }

    void add_sender() {
        std::lock_guard lock(m_mutex);
        ++m_senders;
    }

    void remove_sender() {
        std::unique_ptr<ParkedReceive> parked;
        {
            std::lock_guard lock(m_mutex);
            assert(m_senders > 0);
            if (--m_senders > 0) return;
            parked = std::move(m_parked);
        }
        m_arrival.notify_all();
        if (parked) parked->resume();
    }

    void close_receiver() {
        std::deque<T> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_receiver_alive = false;
            dropped.swap(m_queue);
        }
        // Blocked senders give up; the values left in the queue are dropped outside the lock.
        m_room.notify_all();
    }

    // True, with `result` set, when a value, the close or the deadline is there.
    [[nodiscard]] bool take_ready(Clock::time_point deadline, RecvResult<T>& result) {
        std::unique_lock lock(m_mutex);
        return take_ready_locked(lock, deadline, result);
    }

    [[nodiscard]] RecvResult<T> take_blocking_until(Clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        m_arrival.wait_until(lock, deadline, [this] { return !m_queue.empty() || m_senders == 0; });
        // Either the predicate or the deadline holds now, and take_ready_locked answers both.
        RecvResult<T> result(TimedOut{});
        (void)take_ready_locked(lock, deadline, result);
        return result;
    }

    [[nodiscard]] std::uint64_t next_receive_id() {
        std::lock_guard lock(m_mutex);
        return ++m_last_receive_id;
    }

    // Keeps the receiver's completion until a send, the last sender's release or wake(id)
    // resumes it; resumes it at once when one of those has already happened.
    template <class Handler>
    void park(Handler handler, std::uint64_t receive_id, Clock::time_point deadline) {
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelled_id != receive_id && m_queue.empty() && m_senders > 0 &&
                Clock::now() < deadline) {
                m_parked = std::make_unique<ParkedReceiveFor<Handler>>(std::move(handler));
                m_parked_id = receive_id;
                return;
            }
        }
        asio::post(std::move(handler));
    }

    // Receive `receive_id` was cancelled: resumes it if it is parked and keeps it from parking
    // again, whichever thread the cancellation comes from.
    void cancel(std::uint64_t receive_id) {
        std::unique_ptr<ParkedReceive> parked;
        {
            std::lock_guard lock(m_mutex);
            m_cancelled_id = receive_id;
            if (!m_parked || m_parked_id != receive_id) return;
            parked = std::move(m_parked);
        }
        parked->resume();
    }

    // The deadline timer of receive `receive_id` fired (or was cancelled).
    void wake(std::uint64_t receive_id) {
        std::unique_ptr<ParkedReceive> parked;
        {
            std::lock_guard lock(m_mutex);
            if (!m_parked || m_parked_id != receive_id) return;
            parked = std::move(m_parked);
        }
        parked->resume();
    }

private:
    // Called with the lock held; releases it before waking a sender when a value was taken.
    bool take_ready_locked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                           RecvResult<T>& result) {
        // A value already queued is handed out even when the deadline has passed.
        if (!m_queue.empty()) {
            result.template emplace<0>(std::move(m_queue.front()));
            m_queue.pop_front();
            lock.unlock();
            m_room.notify_one();
            return true;
        }
        if (m_senders == 0) {
            result = Closed{};
            return true;
        }
        if (Clock::now() >= deadline) {
            result = TimedOut{};
            return true;
        }
        return false;
    }

    std::mutex m_mutex;
    std::condition_variable m_room;
    std::condition_variable m_arrival;
    std::deque<T> m_queue;
    const std::size_t m_capacity;
    std::size_t m_senders = 1;
    bool m_receiver_alive = true;
    std::uint64_t m_last_receive_id = 0;
    std::uint64_t m_parked_id = 0;
    std::uint64_t m_cancelled_id = 0;
    std::unique_ptr<ParkedReceive> m_parked;
};

} // namespace detail

// The sending side, for plain threads. Copies share the channel; the channel closes for the
// receiver once the last copy is gone and the queue is empty.
template <class T> class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Sender(const Sender& other) : m_state(other.m_state) {
        if (m_state) m_state->add_sender();
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) *this = Sender(other);
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Blocks until there is room or the receiver is gone. False: the receiver is gone and the
    // value was dropped.
    bool send(T value) {
        assert(m_state);
        return m_state->send(std::move(value));
    }

private:
    void release() noexcept {
        if (m_state) {
            m_state->remove_sender();
            m_state.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

// The one receiving side. Releasing it wakes blocked senders; every later send fails at once.
template <class T> class Receiver {
public:
    using Clock = std::chrono::steady_clock;

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // The next value in order, Closed, or TimedOut once the deadline has passed. Suspends the
    // calling coroutine meanwhile; no thread is blocked. Cancelling the coroutine (as the losing
    // side of an awaitable operator does) ends the wait with operation_aborted and takes nothing
    // from the queue.
    [[nodiscard]] asio::awaitable<RecvResult<T>> recv_until(Clock::time_point deadline) {
        assert(m_state);
        std::shared_ptr<detail::ChannelState<T>> state = m_state;
        RecvResult<T> result(TimedOut{});
        if (state->take_ready(deadline, result)) co_return std::move(result);

        const std::uint64_t receive_id = state->next_receive_id();
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        // The callback holds only the shared state: it may run after this frame has gone.
        timer.async_wait([state, receive_id](const std::error_code&) { state->wake(receive_id); });
        // A named object, not a temporary: GCC 12 destroys a class temporary handed to
        // async_initiate inside a co_await expression twice.
        const auto park = [state, receive_id, deadline](auto handler) {
            if (auto slot = asio::get_associated_cancellation_slot(handler); slot.is_connected())
                slot.assign(
                    [state, receive_id](asio::cancellation_type) { state->cancel(receive_id); });
            state->park(std::move(handler), receive_id, deadline);
        };
        for (;;) {
            co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
                park, asio::use_awaitable);
            const asio::cancellation_state cancellation =
                co_await asio::this_coro::cancellation_state;
            if (cancellation.cancelled() != asio::cancellation_type::none)
                throw std::system_error(asio::error::operation_aborted);
            if (state->take_ready(deadline, result)) co_return std::move(result);
        }
    }

    // The same for plain threads: blocks the calling thread.
    [[nodiscard]] RecvResult<T> recv_blocking_until(Clock::time_point deadline) {
        assert(m_state);
        return m_state->take_blocking_until(deadline);
    }

private:
    void release() noexcept {
        if (m_state) {
            m_state->close_receiver();
            m_state.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T> std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace platform::async
