/*
 * Reads the fixture server's log, a file of JSON lines, and answers tests' questions about it. The
 * server finds the file through the pair env() returns. Every query re-reads the whole file
 * through records(), so each answer reflects whatever the server has written so far. wait_for and
 * its two wrappers poll that read until a predicate matches or time runs out, and put summary() in
 * the error. connections() folds the per-connection records into one FixtureConnection each, keyed
 * by id and pid.
 */
#include "tests/e2e/harness.hpp"
#include "tests/e2e/harness_detail.hpp"

namespace tavrin::e2e {

using namespace detail;

namespace {

// Turns pairs of hex digits into bytes, e.g. "4869" gives the two bytes 0x48 and 0x69; because of
// the loop bound, a trailing odd digit is dropped.
[[nodiscard]] std::string decode_hex(std::string_view hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

} // namespace

// -----------------------------------------------------------------------------------------
// FixtureLog

std::pair<std::string, std::string> FixtureLog::env() const {
    // The test puts this pair into the server's environment, so the server writes to the file this
    // object reads.
    return {"TAVRIN_FIXTURE_LOG", m_path.string()};
}

std::vector<LogRecord> FixtureLog::records() const {
    const std::string text = read_text_file(m_path);
    std::vector<LogRecord> records;
    std::size_t start = 0;
    // Only lines ended by '\n' are parsed, so a last line the server is still writing is left for
    // a later read.
    for (auto end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        // Parsing with exceptions off gives a discarded value for a malformed line, and that line
        // is skipped.
        auto record = LogRecord::parse(text.substr(start, end - start), nullptr, false);
        if (!record.is_discarded()) records.push_back(std::move(record));
    }
    return records;
}

std::vector<LogRecord> FixtureLog::events(std::string_view event) const {
    std::vector<LogRecord> matching;
    for (auto& record : records())
        if (record.value("event", std::string()) == event) matching.push_back(std::move(record));
    return matching;
}

Result<LogRecord> FixtureLog::wait_for(const RecordPredicate& predicate, milliseconds timeout,
                                       std::string_view what) const {
    std::optional<LogRecord> found;
    // Each poll re-reads the whole log and takes the first match. found is set only when the
    // lambda returns true, so it holds a value whenever ok is true.
    const bool ok = poll_until(timeout, [&] {
        for (auto& record : records()) {
            if (predicate(record)) {
                found = std::move(record);
                return true;
            }
        }
        return false;
    });
    if (ok) return std::move(*found);
    return Error{"timed out after " + ms_text(timeout) + " waiting for " + std::string(what) +
                 " in the fixture log " + m_path.string() + "; it holds:\n" + summary()};
}

Result<LogRecord> FixtureLog::wait_for_event(std::string_view event, milliseconds timeout) const {
    return wait_for(
        [&](const LogRecord& record) { return record.value("event", std::string()) == event; },
        timeout, "a \"" + std::string(event) + "\" record");
}

Result<LogRecord> FixtureLog::wait_for_report(std::string_view page, milliseconds timeout) const {
    return wait_for(
        [page](const LogRecord& r) {
            // "body" is checked to be an object before its "page" is read, since value() on a
            // non-object throws.
            return r.value("event", "") == "report" && r.contains("body") &&
                   r["body"].is_object() && r["body"].value("page", "") == page;
        },
        timeout, "the report of page " + std::string(page));
}

std::optional<LogRecord> FixtureLog::start_record() const {
    // If the log holds several "start" records, only the first one counts.
    auto starts = events("start");
    if (starts.empty()) return std::nullopt;
    return std::move(starts.front());
}

std::optional<pid_t> FixtureLog::server_pid() const {
    const auto start = start_record();
    if (!start || !start->contains("pid")) return std::nullopt;
    return start->at("pid").get<pid_t>();
}

std::vector<FixtureConnection> FixtureLog::connections() const {
    std::vector<FixtureConnection> connections;
    const auto find = [&](const LogRecord& record) -> FixtureConnection* {
        // A connection is matched by both id and pid, so an id reused by another server process
        // stays separate. Records without these fields default to 0.
        const auto id = record.value("id", std::uint64_t{0});
        const auto pid = record.value("pid", pid_t{0});
        for (auto& connection : connections)
            if (connection.id == id && connection.pid == pid) return &connection;
        return nullptr;
    };
    for (const auto& record : records()) {
        const std::string event = record.value("event", std::string());
        // A repeated open adds a second entry, but find returns the first match, so later records
        // for that pair go to the earlier entry.
        if (event == "connection_open") {
            connections.push_back(FixtureConnection{.id = record.value("id", std::uint64_t{0}),
                                                    .pid = record.value("pid", pid_t{0}),
                                                    .opened_ms = record.value("t_ms", 0L)});
        } else if (FixtureConnection* connection = find(record)) {
            if (event == "data") {
                // Data records append to the connection's byte stream in log order.
                connection->bytes += decode_hex(record.value("hex", std::string()));
            } else if (event == "request") {
                connection->requests.push_back(record);
            } else if (event == "connection_close") {
                connection->closed_ms = record.value("t_ms", 0L);
                connection->closed_by = record.value("by", std::string());
            }
        }
    }
    return connections;
}

std::vector<LogRecord> FixtureLog::requests() const {
    return events("request");
}

std::string FixtureLog::summary() const {
    std::string text;
    for (auto record : records()) {
        record.erase("env"); // the start record's environment would drown the rest
        // Dumps each record on one line, replacing invalid UTF-8 instead of throwing, and cuts it
        // at 300 characters plus "...".
        std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (line.size() > 300) line = line.substr(0, 300) + "...";
        text += "  " + line + "\n";
    }
    return text.empty() ? "  (nothing)\n" : text;
}

} // namespace tavrin::e2e
