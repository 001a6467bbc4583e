/*
 * Routes one output stream's bytes through a LineSplitter and sends each line as a StdoutLine or
 * StderrLine event; the first send that fails turns m_delivering off for good, and every later
 * line or error is dropped.
 */
#include "platform/process/output_pump.hpp"

#include <utility>

namespace platform::process {

OutputPump::OutputPump(OutputStream stream, async::Sender<ChildEvent> sender)
    : m_stream(stream), m_sender(std::move(sender)) {}

void OutputPump::push(std::span<const std::uint8_t> bytes) {
    // Once delivery has stopped, bytes skip the splitter entirely, so nothing piles up in it.
    if (!m_delivering) return;
    for (auto& line : m_splitter.push(bytes))
        deliver(std::move(line));
}

void OutputPump::finish() {
    if (auto last = m_splitter.finish()) deliver(std::move(*last));
}

void OutputPump::fail(const std::string& error_text) {
    // A partial line read before the failure still belongs to the stream, as a piece: the
    // failure, not its end, cut it.
    if (auto last = m_splitter.finish()) {
        last->piece = true;
        deliver(std::move(*last));
    }
    // When the receiver is already gone, the error is dropped like the lines.
    if (!m_delivering) return;
    const char* name =
        m_stream == OutputStream::standard_output ? "standard output" : "standard error";
    m_delivering = m_sender.send(
        ChildError{"reading the child's " + std::string(name) + " failed: " + error_text});
}

void OutputPump::deliver(LineSplitter::Line line) {
    if (!m_delivering) return;
    ChildEvent event = m_stream == OutputStream::standard_output
                           ? ChildEvent(StdoutLine{std::move(line.bytes), line.piece})
                           : ChildEvent(StderrLine{std::move(line.bytes), line.piece});
    // A failed send means the receiver is gone; from then on every later call returns early.
    m_delivering = m_sender.send(std::move(event));
}

} // namespace platform::process
