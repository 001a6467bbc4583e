/*
 * Runs blocking HTTPS transfers with libcurl easy handles. https_get gathers a body in memory up
 * to a size limit, and https_download streams a 200 answer into a file while reporting progress.
 * make_easy gives each handle the shared transport settings. Each transfer then attaches an error
 * buffer and a write callback with its own sink struct. The callback fills the sink during
 * curl_easy_perform, and the caller reads its flags afterwards to choose which error to report.
 */
#include "platform/updater/http.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace platform::updater {
namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct FileDeleter {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

Result<Easy> make_easy(const std::string& url, const HttpOptions& options) {
    static std::once_flag global_init;
    // std::call_once runs the process-wide libcurl setup exactly once, even when threads start
    // transfers together.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Easy easy(curl_easy_init());
    if (!easy) return make_error("the HTTP client could not be created");
    CURL* e = easy.get();
    bool ok = true;
    // Folds every setopt result into ok without stopping early. A single check after all options
    // then rejects a libcurl build lacking any of them.
    const auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(e, CURLOPT_URL, url.c_str()));
    // Releases come over TLS only, redirects included.
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout.count())));
    set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_USERAGENT, "tavrin-updater"));
    if (options.ca_file) {
        set(curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str()));
        set(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
    }
    if (!ok) return make_error("the HTTP client does not support the required options");
    return easy;
}

Error transfer_error(const std::string& url, CURLcode code, const char* detail) {
    std::string message = "the request to " + url + " failed: ";
    // detail is the buffer registered with CURLOPT_ERRORBUFFER. It stays empty when libcurl wrote
    // no message, and then the generic text for the code is used.
    message += detail[0] != '\0' ? detail : curl_easy_strerror(code);
    return make_error(std::move(message));
}

struct BodySink {
    std::string body;
    std::size_t limit = 0;
    bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    // Returning a count other than n makes libcurl abort the transfer with a write error. For
    // example, with limit 1000 and 900 bytes held, a 200-byte chunk aborts. too_large lets the
    // caller report the size instead of that write error.
    if (sink->body.size() + n > sink->limit) {
        sink->too_large = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

struct FileSink {
    std::FILE* file = nullptr;
    CURL* easy = nullptr;
    const DownloadProgress* progress = nullptr;
    bool started = false;
    bool bad_status = false;
    bool write_failed = false;
};

std::size_t write_file(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    const std::size_t n = size * count;
    // Body bytes arrive only after the headers, so the response code is already known at the first
    // chunk. The status is checked once per transfer.
    if (!sink->started) {
        long status = 0;
        curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
        // Only the answer itself goes to the file, never an error page.
        if (status != 200) {
            sink->bad_status = true;
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        sink->started = true;
        // The length is -1 when the server sent none, and then the callback gets nullopt. Both
        // callbacks are optional std::function values and are tested before calling.
        if (sink->progress->started)
            sink->progress->started(length >= 0 ? std::optional<std::uint64_t>(length)
                                                : std::nullopt);
    }
    // A short fwrite aborts the transfer. The flag makes https_download report it as a file error
    // rather than a transfer error.
    if (std::fwrite(data, 1, n, sink->file) != n) {
        sink->write_failed = true;
        return 0;
    }
    if (sink->progress->chunk) sink->progress->chunk(n);
    return n;
}

} // namespace

Result<HttpAnswer> https_get(const std::string& url, const HttpOptions& options,
                             std::size_t max_body) {
    auto easy = make_easy(url, options);
    if (!easy) return std::move(easy).error();
    BodySink sink{.body = {}, .limit = max_body, .too_large = false};
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy->get(), CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy->get(), CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(easy->get(), CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(easy->get());
    // Checked before code, because the abort from write_body also makes code a write error.
    if (sink.too_large)
        return make_error("the answer from " + url + " is larger than " + std::to_string(max_body) +
                          " bytes");
    if (code != CURLE_OK) return transfer_error(url, code, detail);
    HttpAnswer answer;
    // Any completed status, 404 included, is returned as an answer, so callers must check status
    // themselves.
    curl_easy_getinfo(easy->get(), CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(sink.body);
    return answer;
}

Result<void> https_download(const std::string& url, const std::filesystem::path& file,
                            const HttpOptions& options, const DownloadProgress& progress) {
    auto easy = make_easy(url, options);
    if (!easy) return std::move(easy).error();
    // "wb" truncates an existing file. On the early returns below, FileDeleter closes it.
    std::unique_ptr<std::FILE, FileDeleter> out(std::fopen(file.c_str(), "wb"));
    if (!out) return Error::from_errno("cannot create " + file.string(), errno);
    FileSink sink{.file = out.get(), .easy = easy->get(), .progress = &progress};
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy->get(), CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy->get(), CURLOPT_WRITEFUNCTION, &write_file);
    curl_easy_setopt(easy->get(), CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(easy->get());
    long status = 0;
    curl_easy_getinfo(easy->get(), CURLINFO_RESPONSE_CODE, &status);
    // The status test also covers answers whose callback never ran. A 404 with an empty body
    // leaves bad_status false but still fails here.
    if (sink.bad_status || (code == CURLE_OK && status != 200))
        return make_error("the download from " + url +
                          " failed: the server answered with HTTP status " +
                          std::to_string(status));
    if (sink.write_failed) return Error::from_errno("cannot write " + file.string(), errno);
    if (code != CURLE_OK) return transfer_error(url, code, detail);
    // Flushing and closing explicitly surfaces buffered write errors. release() keeps FileDeleter
    // from closing the file a second time.
    if (std::fflush(out.get()) != 0 || std::fclose(out.release()) != 0)
        return Error::from_errno("cannot write " + file.string(), errno);
    return {};
}

} // namespace platform::updater
