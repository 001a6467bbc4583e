#pragma once

// HTTPS transfers with libcurl: certificate and host-name verification always on, https only,
// also for redirects, with connect and total time-outs. Blocking: call from a worker thread.
// Built into the updater module; the shell calls it through module.hpp.

#include "platform/base/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform::updater {

struct HttpOptions {
    // Trust anchors in place of the system's (a PEM file); for test builds only.
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds total_timeout{std::chrono::minutes(2)};
};

struct HttpAnswer {
    long status = 0;
    std::string body;
};

// GET `url`; a body larger than `max_body` bytes fails the request.
[[nodiscard]] Result<HttpAnswer> https_get(const std::string& url, const HttpOptions& options,
                                           std::size_t max_body);

// What a download reports as it goes.
struct DownloadProgress {
    // Once, before the first chunk: the announced length, when the server gave one.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> chunk;
};

// GET `url` into `file` (created, or truncated). Anything but a complete 200 answer fails.
[[nodiscard]] Result<void> https_download(const std::string& url, const std::filesystem::path& file,
                                          const HttpOptions& options,
                                          const DownloadProgress& progress);

} // namespace platform::updater
