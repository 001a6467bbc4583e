#pragma once

#include "platform/async/channel.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/line_splitter.hpp"

#include <cstdint>
#include <latch>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace platform::process {

enum class OutputStream { standard_output, standard_error };

// Turns what a reader thread reads from one of the child's output streams into line events.
// Once the receiver is gone the lines are dropped unsplit; the caller keeps reading to the end
// of the stream so that the child never blocks on a full pipe.
class OutputPump {
public:
    OutputPump(OutputStream stream, async::Sender<ChildEvent> sender);

    // Freshly read bytes; blocks while the queue is full.
    void push(std::span<const std::uint8_t> bytes);
    // The stream has ended.
    void finish();
    // Reading failed with the given system error text; the stream is read no further.
    void fail(const std::string& error_text);

private:
    void deliver(LineSplitter::Line line);

    OutputStream m_stream;
    async::Sender<ChildEvent> m_sender;
    LineSplitter m_splitter;
    bool m_delivering = true;
};

// Counts a reader thread down when it ends, however it ends: the exit waiter sends the
// termination only after both readers are done.
class ReaderDone {
public:
    explicit ReaderDone(std::shared_ptr<std::latch> latch) : m_latch(std::move(latch)) {}
    ReaderDone(const ReaderDone&) = delete;
    ReaderDone& operator=(const ReaderDone&) = delete;
    ~ReaderDone() { m_latch->count_down(); }

private:
    std::shared_ptr<std::latch> m_latch;
};

} // namespace platform::process
