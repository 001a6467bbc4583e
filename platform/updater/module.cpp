/*
 * Loads the updater module with dlopen, checks its table's version and wraps each table function
 * in a const method. Each method turns its C++ arguments into the C structs of module_abi.hpp,
 * gives the module text sinks for an answer's body and its error message, and turns the returned
 * status into a Result. A fresh Call backs each method call: the sinks and progress callbacks
 * point into it, so it must stay put until the module returns, and it holds any exception our
 * callbacks threw until then. updater_module keeps the first module that opens, under a mutex, and
 * hands out a pointer to it.
 */
#include "platform/updater/module.hpp"

#include "platform/base/os.hpp"
#include "platform/updater/module_abi.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::updater {
namespace {

namespace fs = std::filesystem;

// Every load failure goes through here, so all such messages share one prefix.
Error unavailable(std::string_view reason) {
    return make_error("updater module not available: " + std::string(reason));
}

// One call into the module. A callback of ours that throws keeps its exception here until the
// module has returned: nothing may unwind through the module's frames.
class Call {
public:
    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Once an exception has been caught, later work is skipped. After a callback throws, further
    // appends and progress reports from the same module call are dropped, and only the first
    // exception is kept.
    template <class Work> void guard(Work work) noexcept {
        if (m_thrown) return;
        try {
            work();
        } catch (...) {
            m_thrown = std::current_exception();
        }
    }

    // Where the module writes an answer's body, and its error message.
    TavrinUpdaterText body(std::string& out) { return bind(m_body, out); }
    // The error sink writes into m_message, which finish reads after the module has returned.
    TavrinUpdaterText error() { return bind(m_error, m_message); }

    // The outcome of a module function that returned `status`.
    Result<void> finish(int status) {
        // A stored exception wins over the status, so a throwing callback surfaces as that
        // exception even when the module reported success. A nonzero status with no message still
        // yields an error, with generic text.
        if (m_thrown) std::rethrow_exception(m_thrown);
        if (status == 0) return {};
        return make_error(m_message.empty() ? "the updater module failed without a reason"
                                            : std::move(m_message));
    }

private:
    // Context handed to the module with each sink: the Call whose guard runs the append, and the
    // string it appends to.
    struct Sink {
        Call* call = nullptr;
        std::string* out = nullptr;
    };
    // The returned struct points at a member of this Call. That is why Call can be neither copied
    // nor, with its copy deleted, implicitly moved: the pointer must stay valid until the module
    // returns.
    TavrinUpdaterText bind(Sink& sink, std::string& out) {
        sink = {this, &out};
        return {&sink, &append};
    }
    // Static so that it converts to the plain C function pointer the table expects. Appending goes
    // through guard, so an allocation failure is caught here instead of unwinding through the
    // module.
    static void append(void* context, const char* data, std::size_t size) {
        auto* sink = static_cast<Sink*>(context);
        sink->call->guard([&] { sink->out->append(data, size); });
    }

    std::exception_ptr m_thrown;
    std::string m_message;
    Sink m_body;
    Sink m_error;
};

// ca_file points into the caller's HttpOptions, so those options must outlive the module call. The
// durations are passed as their counts, which the module side reads as milliseconds.
TavrinUpdaterHttpOptions c_options(const HttpOptions& options) {
    return {.ca_file = options.ca_file ? options.ca_file->c_str() : nullptr,
            .connect_timeout_ms = options.connect_timeout.count(),
            .total_timeout_ms = options.total_timeout.count()};
}

} // namespace

Result<UpdaterModule> UpdaterModule::open(const fs::path& file) {
    // RTLD_LOCAL: the module's libraries stay out of the symbols the rest of the process sees.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror is read straight away, before any other dl call can replace its text.
    if (handle == nullptr) return unavailable(::dlerror());
    void* entry = ::dlsym(handle, kModuleEntryName);
    if (entry == nullptr) {
        // Copied before dlclose, which may overwrite the text dlerror returned.
        const std::string reason = ::dlerror();
        ::dlclose(handle);
        return unavailable(reason);
    }
    // The entry function takes no arguments and returns the module's static table.
    const TavrinUpdaterApi* api = reinterpret_cast<TavrinUpdaterEntry>(entry)();
    // No table, or another version, means its layout may differ from ours, so the module is
    // unloaded and refused. A module reporting 2, for example, gives "... has interface version 2,
    // expected 1".
    if (api == nullptr || api->abi != kModuleAbi) {
        const std::string found = api == nullptr ? "none" : std::to_string(api->abi);
        ::dlclose(handle);
        return unavailable(file.string() + " has interface version " + found + ", expected " +
                           std::to_string(kModuleAbi));
    }
    // On success the handle is never closed, so the table and its function pointers stay valid for
    // the rest of the process.
    return UpdaterModule(api);
}

Result<HttpAnswer> UpdaterModule::https_get(const std::string& url, const HttpOptions& options,
                                            std::size_t max_body) const {
    Call call;
    const TavrinUpdaterHttpOptions c = c_options(options);
    HttpAnswer answer;
    // The module fills answer.status through the pointer and appends the body through the body
    // sink. answer is returned only when finish reports success.
    const int status = m_api->https_get(url.c_str(), &c, max_body, &answer.status,
                                        call.body(answer.body), call.error());
    if (auto done = call.finish(status); !done) return std::move(done).error();
    return answer;
}

Result<void> UpdaterModule::https_download(const std::string& url, const fs::path& file,
                                           const HttpOptions& options,
                                           const DownloadProgress& progress) const {
    // The progress callbacks must be captureless lambdas to convert to C function pointers, so the
    // Call and the caller's DownloadProgress reach them through this context.
    struct Context {
        Call* call;
        const DownloadProgress* progress;
    };
    Call call;
    Context context{&call, &progress};
    const TavrinUpdaterProgress c_progress{
        .context = &context,
        .started =
            [](void* raw, int has_length, std::uint64_t length) {
                auto* c = static_cast<Context*>(raw);
                // Either member of DownloadProgress may be empty; an empty one is simply not
                // called.
                if (!c->progress->started) return;
                c->call->guard([&] {
                    // has_length 0 means the server announced no length, which becomes
                    // std::nullopt.
                    c->progress->started(has_length != 0 ? std::optional(length) : std::nullopt);
                });
            },
        .chunk =
            [](void* raw, std::size_t length) {
                auto* c = static_cast<Context*>(raw);
                if (c->progress->chunk) c->call->guard([&] { c->progress->chunk(length); });
            },
    };
    const TavrinUpdaterHttpOptions c = c_options(options);
    return call.finish(
        m_api->https_download(url.c_str(), file.c_str(), &c, c_progress, call.error()));
}

Result<void> UpdaterModule::verify_minisign_file(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 const fs::path& file) const {
    // Value-initialized, then filled by copying the fixed-size arrays whole.
    TavrinUpdaterPublicKey c_key{};
    std::ranges::copy(key.key_id, c_key.key_id);
    std::ranges::copy(key.ed25519_key, c_key.ed25519_key);
    TavrinUpdaterSignature c_signature{};
    c_signature.prehashed = signature.algorithm == MinisignSignature::Algorithm::prehashed ? 1 : 0;
    std::ranges::copy(signature.key_id, c_signature.key_id);
    std::ranges::copy(signature.signature, c_signature.signature);
    // The trusted comment is passed as pointer and size, so it need not end in a NUL. It points
    // into signature, which outlives the call.
    c_signature.trusted_comment = signature.trusted_comment.data();
    c_signature.trusted_comment_size = signature.trusted_comment.size();
    std::ranges::copy(signature.global_signature, c_signature.global_signature);
    Call call;
    return call.finish(
        m_api->verify_minisign_file(&c_key, &c_signature, file.c_str(), call.error()));
}

Result<void> UpdaterModule::install_archive(const fs::path& archive,
                                            const InstallLayout& layout) const {
    // The pointers refer to the paths inside layout, which stays alive for the whole module call.
    // With no executables, the count passed is 0.
    std::vector<const char*> executables;
    for (const fs::path& executable : layout.required_executables)
        executables.push_back(executable.c_str());
    Call call;
    return call.finish(m_api->install_archive(archive.c_str(), layout.install_dir.c_str(),
                                              executables.data(), executables.size(),
                                              call.error()));
}

Result<const UpdaterModule*> updater_module() {
    // Function-local statics, initialized on the first call. The lock is held across the whole
    // load, so concurrent first callers wait and only one of them opens the module at a time.
    static std::mutex lock;
    static std::optional<UpdaterModule> loaded;
    const std::lock_guard guard(lock);
    // A stored module is returned as is; since the optional is never reset, the pointer stays
    // valid.
    if (loaded) return &*loaded;
    // The executable's own folder, never the working directory or a search path.
    auto executable = executable_path();
    if (!executable) return unavailable(executable.error().message);
    auto opened =
        UpdaterModule::open(executable->parent_path() / TAVRIN_UPDATER_FOLDER / kModuleFileName);
    // A failure is returned without being stored, so the next call tries to load again.
    if (!opened) return std::move(opened).error();
    loaded.emplace(std::move(opened).value());
    return &*loaded;
}

} // namespace platform::updater
