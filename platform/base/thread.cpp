/*
 * Names threads, writes fatal reports to standard error and ends the process. run_on_thread starts
 * a POSIX thread whose entry, thread_entry, stores the thread's name in a thread-local that
 * current_thread_name reads, and then joins it. report_fatal builds a report from that name and
 * the caller's source location and hands it to write_stderr; exit_now flushes the standard streams
 * and ends the process at once.
 */
#include "platform/base/thread.hpp"

#include "platform/base/os.hpp"

#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Set when the build has an address or leak sanitizer, found through the GCC macro or Clang's
// __has_feature.
#define TAVRIN_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TAVRIN_LEAK_CHECK_AT_EXIT 1
#endif
#endif
#ifdef TAVRIN_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace platform {
namespace {

// Empty on any thread not started through run_on_thread.
thread_local std::string t_thread_name;

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* thread_entry(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    // start points into run_on_thread's frame, which stays alive because that function joins this
    // thread before returning.
    t_thread_name = start->name;
    // The kernel keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

// Reports show the source path from the project root, as the repository names it.
std::string project_relative(const char* file) {
    std::string_view path(file);
    // Roots are tried in this order, each from its last occurrence: "/a/src/platform/x.cpp" gives
    // "src/platform/x.cpp", and a path with none of them gives just "x.cpp".
    for (std::string_view root : {"/src/", "/platform/", "/tests/", "/tools/"}) {
        if (auto at = path.rfind(root); at != std::string_view::npos)
            return std::string(path.substr(at + 1));
    }
    return std::filesystem::path(file).filename().string();
}

} // namespace

std::string current_thread_name() {
    if (!t_thread_name.empty()) return t_thread_name;
    return on_process_main_thread() ? "main" : "<unnamed>";
}

void write_stderr(std::string_view text) {
    // The stdio buffer is flushed first so output written earlier through it appears before this
    // text.
    std::fflush(stderr);
    while (!text.empty()) {
        // Loops until every byte is out; EINTR retries, and any other error drops the rest without
        // a report.
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void report_fatal(std::string_view message, std::optional<std::string_view> detail,
                  std::source_location where) {
    std::string report = "thread '" + current_thread_name() + "' failed at " +
                         project_relative(where.file_name()) + ":" + std::to_string(where.line()) +
                         ":\n";
    report += message;
    if (detail) {
        report += ": ";
        report += *detail;
    }
    report += '\n';
    write_stderr(report);
}

void exit_now(int status) {
    // _exit runs no atexit handlers and no static destructors, so the standard streams are flushed
    // by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef TAVRIN_LEAK_CHECK_AT_EXIT
    // _exit skips the leak check a sanitizer build runs at exit; it ends the process with the
    // sanitizer's own status when it finds a leak.
    __lsan_do_leak_check();
#endif
    ::_exit(status);
}

namespace detail {

Result<void> run_on_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return Error{debug_os_error(rc)};
    // Destroys the attributes on every return path below, including the failing ones.
    struct AttrGuard {
        pthread_attr_t* attr;
        ~AttrGuard() { pthread_attr_destroy(attr); }
    } attr_guard{&attr};
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0)
        return Error{debug_os_error(rc)};

    ThreadStart start{std::move(name), std::move(body)};
    pthread_t thread;
    if (int rc = pthread_create(&thread, &attr, thread_entry, &start); rc != 0)
        return Error{debug_os_error(rc)};
    // Joining before return keeps start, which the new thread reads, alive for the thread's whole
    // run.
    pthread_join(thread, nullptr);
    return {};
}

} // namespace detail
} // namespace platform
