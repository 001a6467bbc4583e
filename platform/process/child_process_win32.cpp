/*
 * Starts a program as a child with its standard input, output and error on three fresh pipes, and
 * reports its output lines and its end as events on one channel. spawn builds the pipes and an
 * attribute list that limits inheritance, creates the process, then gives the output read ends to
 * two detached reader threads and the process handle to a detached waiter thread. The readers
 * split bytes through OutputPump; the waiter holds back the termination event until a latch shows
 * both readers done. ChildProcess keeps the process state, shared with the waiter, and the write
 * end of standard input; start_detached launches a program with nothing attached.
 */
#include "platform/process/child_process.hpp"
#include "platform/process/output_pump.hpp"

#include "platform/base/win32.hpp"

#include <windows.h>

#include <array>
#include <latch>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform::process {
namespace {

using win32::UniqueHandle;
using win32::windows_error;

struct Pipe {
    UniqueHandle read_end;
    UniqueHandle write_end;
};

enum class ChildEnd { read_end, write_end };

// Both ends are created non-inheritable; only the child's end is then made inheritable, and the
// handle list below passes it to this one child alone.
platform::Result<Pipe> make_pipe(ChildEnd child_end) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
        return windows_error(::GetLastError());
    }
    Pipe pipe{UniqueHandle(read_end), UniqueHandle(write_end)};
    // For the input pipe the child reads, so the read end is inherited; for the output and error
    // pipes the child writes, so the write end is. The parent's end stays non-inheritable.
    HANDLE inherited = child_end == ChildEnd::read_end ? read_end : write_end;
    if (!::SetHandleInformation(inherited, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return windows_error(::GetLastError());
    }
    return pipe;
}

class AttributeList {
public:
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (m_initialised) ::DeleteProcThreadAttributeList(get());
    }

    static platform::Result<std::unique_ptr<AttributeList>> create(DWORD attribute_count) {
        // The first call only writes into size what a list of attribute_count entries needs; its
        // failure is expected and ignored. The second call initialises a list in storage of that
        // size.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, attribute_count, 0, &size);
        // Held on the heap so the address given to the startup info stays put while the unique_ptr
        // is moved.
        std::unique_ptr<AttributeList> list(new AttributeList(size));
        if (!::InitializeProcThreadAttributeList(list->get(), attribute_count, 0, &size)) {
            return windows_error(::GetLastError());
        }
        // Set only after a successful initialisation, so the destructor never deletes a list that
        // was never initialised.
        list->m_initialised = true;
        return list;
    }

    LPPROC_THREAD_ATTRIBUTE_LIST get() {
        return static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(static_cast<void*>(m_storage.data()));
    }

private:
    explicit AttributeList(SIZE_T size) : m_storage(size) {}

    // operator new storage is aligned for any fundamental type, as the list needs.
    std::vector<std::byte> m_storage;
    bool m_initialised = false;
};

// Shared by ChildProcess::Impl and the waiter thread; the process handle closes when the last of
// them drops it.
struct ProcessState {
    explicit ProcessState(UniqueHandle process_handle, DWORD process_id)
        : handle(std::move(process_handle)), id(process_id) {}

    // Open for as long as the handle or the waiter needs it, so the id is never recycled
    // meanwhile.
    const UniqueHandle handle;
    const DWORD id;
};

// Runs on a detached thread that owns its pipe end and closes it on return; ReaderDone counts the
// latch down on every return, including the error path.
void read_lines(UniqueHandle pipe, OutputStream stream, async::Sender<ChildEvent> sender,
                std::shared_ptr<std::latch> readers_done) {
    const ReaderDone done(std::move(readers_done));
    OutputPump pump(stream, std::move(sender));
    std::array<std::uint8_t, 8192> buffer{};
    for (;;) {
        DWORD count = 0;
        if (::ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                       nullptr)) {
            // A zero-byte write by the child reads as zero bytes; only a broken pipe is the end.
            pump.push(std::span(buffer.data(), static_cast<std::size_t>(count)));
            continue;
        }
        const DWORD error = ::GetLastError();
        // A broken pipe means every copy of the write end is closed, the child's and any it passed
        // on; it is the normal end of the stream.
        if (error == ERROR_BROKEN_PIPE) {
            pump.finish();
        } else {
            pump.fail(windows_error(error).message);
        }
        return;
    }
}

void wait_for_exit(std::shared_ptr<ProcessState> process, async::Sender<ChildEvent> sender,
                   std::shared_ptr<std::latch> readers_done) {
    DWORD wait_error = 0;
    DWORD exit_code = 0;
    // The exit code is a DWORD and is cast to int below, so a code such as 0x80000000 reads as
    // -2147483648.
    if (::WaitForSingleObject(process->handle.get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process->handle.get(), &exit_code)) {
        wait_error = ::GetLastError();
    }
    // Every line of both streams goes before the termination.
    readers_done->wait();
    if (wait_error != 0) {
        (void)sender.send(
            ChildError{"waiting for the child failed: " + windows_error(wait_error).message});
        return;
    }
    (void)sender.send(Terminated{.code = static_cast<int>(exit_code), .signal = std::nullopt});
}

} // namespace

struct ChildProcess::Impl {
    std::shared_ptr<ProcessState> process;
    UniqueHandle stdin_write;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) noexcept : m_impl(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

// Consumes the handle: whatever the result, it is empty afterwards, and the write end of the
// child's standard input closes when impl goes out of scope.
platform::Result<void> ChildProcess::kill() && {
    const std::unique_ptr<Impl> impl = std::move(m_impl);
    if (!impl) return platform::Error{"the child process handle is empty"};
    // Windows refuses (access denied) once the process has ended, Wine does not: look first.
    // The open handle keeps the id ours.
    if (::WaitForSingleObject(impl->process->handle.get(), 0) == WAIT_OBJECT_0) {
        return windows_error(ERROR_ACCESS_DENIED);
    }
    // The child ends with exit code 1, which the waiter then reports as its code.
    if (!::TerminateProcess(impl->process->handle.get(), 1)) {
        return windows_error(::GetLastError());
    }
    return {};
}

// -1 for a handle that was moved from or consumed by kill.
int ChildProcess::pid() const {
    return m_impl ? static_cast<int>(m_impl->process->id) : -1;
}

platform::Result<SpawnedChild> spawn(const Command& command) {
    auto input = make_pipe(ChildEnd::read_end);
    if (!input) return input.error();
    auto output = make_pipe(ChildEnd::write_end);
    if (!output) return output.error();
    auto errors = make_pipe(ChildEnd::write_end);
    if (!errors) return errors.error();

    // One attribute: the handle list set just below.
    auto attributes = AttributeList::create(1);
    if (!attributes) return attributes.error();
    // Exactly the child's three ends are inherited, even while other threads start processes.
    std::array<HANDLE, 3> inherited{input->read_end.get(), output->write_end.get(),
                                    errors->write_end.get()};
    if (!::UpdateProcThreadAttribute((*attributes)->get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     inherited.data(), sizeof(HANDLE) * inherited.size(), nullptr,
                                     nullptr)) {
        return windows_error(::GetLastError());
    }

    STARTUPINFOEXW startup{};
    // cb is the size of the extended struct; together with EXTENDED_STARTUPINFO_PRESENT this makes
    // CreateProcessW read lpAttributeList.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input->read_end.get();
    startup.StartupInfo.hStdOutput = output->write_end.get();
    startup.StartupInfo.hStdError = errors->write_end.get();
    startup.lpAttributeList = (*attributes)->get();

    const std::wstring& application = command.program.native();
    // The command line is the program alone; a Windows path cannot hold a quotation mark.
    std::wstring command_line = L"\"" + application + L"\"";
    PROCESS_INFORMATION information{};
    // bInheritHandles must be TRUE for the handle list to take effect; only the three handles in
    // the list pass to the child.
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &startup.StartupInfo, &information)) {
        return windows_error(::GetLastError());
    }
    // The primary thread handle is not needed and is closed at once.
    UniqueHandle thread(information.hThread);
    thread.reset();
    // The parent drops its copies of the child's ends: while it held the write ends, the readers
    // would never see a broken pipe.
    input->read_end.reset();
    output->write_end.reset();
    errors->write_end.reset();

    auto process =
        std::make_shared<ProcessState>(UniqueHandle(information.hProcess), information.dwProcessId);
    // A queue of one event; sends block while it is full, so a slow receiver holds the readers
    // back instead of letting events pile up.
    auto [sender, receiver] = async::make_channel<ChildEvent>(1);
    // Counted down once by each of the two readers.
    auto readers_done = std::make_shared<std::latch>(2);
    try {
        // The readers get copies of the sender and the latch; the waiter takes the last ones by
        // move.
        std::thread(read_lines, std::move(output->read_end), OutputStream::standard_output, sender,
                    readers_done)
            .detach();
        std::thread(read_lines, std::move(errors->read_end), OutputStream::standard_error, sender,
                    readers_done)
            .detach();
        std::thread(wait_for_exit, process, std::move(sender), std::move(readers_done)).detach();
    } catch (const std::system_error& error) {
        // Without its threads the child could not be awaited: stop it.
        ::TerminateProcess(process->handle.get(), 1);
        return platform::Error{std::string("could not start the child's threads: ") + error.what()};
    }

    auto impl = std::make_unique<ChildProcess::Impl>(ChildProcess::Impl{
        .process = std::move(process), .stdin_write = std::move(input->write_end)});
    return SpawnedChild{.events = std::move(receiver), .child = ChildProcess(std::move(impl))};
}

platform::Result<void> start_detached(const std::filesystem::path& program) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    const std::wstring& application = program.native();
    std::wstring command_line = L"\"" + application + L"\"";
    PROCESS_INFORMATION information{};
    // Nothing is inherited: the new instance opens what it needs itself.
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &information)) {
        return windows_error(::GetLastError());
    }
    // Both handles are closed on return; the new process runs on by itself and its exit is never
    // awaited.
    UniqueHandle thread(information.hThread);
    UniqueHandle process(information.hProcess);
    return {};
}

} // namespace platform::process
