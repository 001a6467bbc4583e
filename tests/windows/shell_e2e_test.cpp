// tavrin.exe against the Windows fixture server, run under Wine: the windows it shows, what it
// relays, how it ends. Each test runs its own copy of the shell in a folder of its own.

#include "platform/base/win32.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::win32::UniqueHandle;
using namespace std::chrono_literals;

// The build names its outputs by their Unix paths; Wine shows the Unix root as drive Z:.
fs::path windows_path(const char* unix_path) {
    return fs::path(L"Z:" + platform::win32::to_utf16(unix_path));
}

struct ShellWindow {
    HWND hwnd;
    LONG style;
    RECT client;
};

class RunningShell {
public:
    explicit RunningShell(const fs::path& exe) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        UniqueHandle child_stderr(write_end);
        m_stderr_read.reset(read_end);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = child_stderr.get();
        std::wstring command_line = L"\"" + exe.native() + L"\"";
        PROCESS_INFORMATION info{};
        EXPECT_TRUE(::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                     nullptr, nullptr, &startup, &info))
            << ::GetLastError();
        m_process.reset(info.hProcess);
        m_id = info.dwProcessId;
        ::CloseHandle(info.hThread);
        m_reader = std::thread([this] {
            char buffer[4096];
            DWORD count = 0;
            while (::ReadFile(m_stderr_read.get(), buffer, sizeof buffer, &count, nullptr) &&
                   count > 0) {
                const std::lock_guard lock(m_mutex);
                m_stderr.append(buffer, count);
            }
            const std::lock_guard lock(m_mutex);
            m_stderr_ended = true;
            m_stderr_changed.notify_all();
        });
    }

    ~RunningShell() {
        if (::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT)
            ::TerminateProcess(m_process.get(), 9);
        m_reader.join();
    }

    // The exit status, or -1 when the shell is still running after `limit`.
    int wait(std::chrono::milliseconds limit) {
        if (::WaitForSingleObject(m_process.get(), static_cast<DWORD>(limit.count())) !=
            WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(m_process.get(), &code);
        return static_cast<int>(code);
    }

    // Once the shell has exited, everything it wrote: its last lines may still be in the pipe
    // when the exit is seen. A bound, since a child of the shell may hold the pipe open.
    std::string standard_error() {
        std::unique_lock lock(m_mutex);
        if (::WaitForSingleObject(m_process.get(), 0) == WAIT_OBJECT_0)
            m_stderr_changed.wait_for(lock, 10s, [this] { return m_stderr_ended; });
        return m_stderr;
    }

    std::vector<ShellWindow> windows() const {
        struct Search {
            DWORD id;
            std::vector<ShellWindow> found;
        } search{m_id, {}};
        ::EnumWindows(
            [](HWND hwnd, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                ::GetWindowThreadProcessId(hwnd, &owner);
                wchar_t name[64] = {};
                ::GetClassNameW(hwnd, name, 64);
                if (owner == s->id && std::wstring_view(name) == L"TavrinWindow" &&
                    ::IsWindowVisible(hwnd)) {
                    ShellWindow window{hwnd, ::GetWindowLongW(hwnd, GWL_STYLE), {}};
                    ::GetClientRect(hwnd, &window.client);
                    s->found.push_back(window);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

private:
    UniqueHandle m_process;
    UniqueHandle m_stderr_read;
    DWORD m_id = 0;
    std::mutex m_mutex;
    std::condition_variable m_stderr_changed;
    bool m_stderr_ended = false;
    std::string m_stderr;
    std::thread m_reader;
};

// A copy of the shell in a fresh folder, with the fixture as its server when asked.
class ShellE2e : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() /
                   ("tavrin-e2e-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        fs::copy_file(windows_path(TAVRIN_SHELL), m_folder / "tavrin.exe");
        m_log = m_folder / "fixture.log";
        ::SetEnvironmentVariableW(L"TAVRIN_FIXTURE_LOG", m_log.c_str());
        ::SetEnvironmentVariableW(L"TAVRIN_FIXTURE_MODE", nullptr);
        ::SetEnvironmentVariableW(L"TAVRIN_FIXTURE_GO", nullptr);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    void install_server() {
        fs::create_directories(m_folder / "server");
        fs::copy_file(windows_path(TAVRIN_SERVER), m_folder / "server" / "tavrin-server.exe");
    }

    fs::path m_folder;
    fs::path m_log;
};

template <class Check> bool eventually(Check check, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return check();
}

LONG scaled(double logical, HWND hwnd) {
    return static_cast<LONG>(std::lround(logical * ::GetDpiForWindow(hwnd) / 96.0));
}

TEST_F(ShellE2e, ShowsTheSplashThenTheMainWindowAndClosingItKillsTheServerAndExitsZero) {
    install_server();
    // The server holds its announcement back until the splash has been looked at.
    const fs::path go = m_folder / "go";
    ::SetEnvironmentVariableW(L"TAVRIN_FIXTURE_GO", go.c_str());
    RunningShell shell(m_folder / "tavrin.exe");

    ASSERT_TRUE(eventually([&] { return shell.windows().size() == 1; })) << shell.standard_error();
    const ShellWindow splash = shell.windows().front();
    EXPECT_NE(splash.style & WS_POPUP, 0);
    EXPECT_EQ(splash.style & (WS_CAPTION | WS_THICKFRAME), 0) << "the splash has a title or border";
    EXPECT_EQ(splash.client.right, scaled(220, splash.hwnd));
    EXPECT_EQ(splash.client.bottom, scaled(220, splash.hwnd));
    RECT outer{};
    ::GetWindowRect(splash.hwnd, &outer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(splash.hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    EXPECT_NEAR(outer.left - work.left, work.right - outer.right, 1) << "not centred across";
    EXPECT_NEAR(outer.top - work.top, work.bottom - outer.bottom, 1) << "not centred down";
    wchar_t splash_title[32] = {};
    ::GetWindowTextW(splash.hwnd, splash_title, 32);
    EXPECT_EQ(std::wstring(splash_title), L"Tavrin");
    std::ofstream(go).put('\n');

    // One window left, the main one: the splash (undecorated) has closed.
    ASSERT_TRUE(eventually([&] {
        auto windows = shell.windows();
        return windows.size() == 1 && (windows[0].style & WS_CAPTION) == WS_CAPTION;
    })) << shell.standard_error();
    const ShellWindow main = shell.windows().front();
    EXPECT_EQ(main.client.right, scaled(1440, main.hwnd));
    EXPECT_EQ(main.client.bottom, scaled(900, main.hwnd));
    EXPECT_NE(main.style & WS_THICKFRAME, 0) << "the main window is resizable above its minimum";
    wchar_t title[32] = {};
    ::GetWindowTextW(main.hwnd, title, 32);
    EXPECT_EQ(std::wstring(title), L"Tavrin");

    // The minimum size lives on the Win32 side only (Wine gives X no size hints): ask the window.
    MINMAXINFO limits{};
    ::SendMessageW(main.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT minimum{0, 0, scaled(1024, main.hwnd), scaled(640, main.hwnd)};
    ::AdjustWindowRectExForDpi(&minimum, static_cast<DWORD>(main.style), FALSE,
                               static_cast<DWORD>(::GetWindowLongW(main.hwnd, GWL_EXSTYLE)),
                               ::GetDpiForWindow(main.hwnd));
    EXPECT_EQ(limits.ptMinTrackSize.x, minimum.right - minimum.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, minimum.bottom - minimum.top);
    EXPECT_NE(shell.standard_error().find("[server] fixture starting"), std::string::npos)
        << shell.standard_error();

    std::ifstream log(m_log);
    DWORD server_id = 0;
    log >> server_id;
    UniqueHandle server(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_id));
    ASSERT_NE(server.get(), nullptr) << "the server is not running";

    // As a user closes it: the system menu's close.
    ::PostMessageW(main.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(shell.wait(30s), 0) << shell.standard_error();
    ASSERT_EQ(::WaitForSingleObject(server.get(), 30'000), WAIT_OBJECT_0) << "the server lives on";
    DWORD server_code = 0;
    ::GetExitCodeProcess(server.get(), &server_code);
    EXPECT_EQ(server_code, 1u) << "the server was not killed";
}

TEST_F(ShellE2e, MissingServerEndsWithStatus101) {
    RunningShell shell(m_folder / "tavrin.exe");
    EXPECT_EQ(shell.wait(30s), 101);
    EXPECT_NE(shell.standard_error().find("could not start tavrin-server: "), std::string::npos)
        << shell.standard_error();
}

TEST_F(ShellE2e, ServerExitingBeforeItsAnnouncementEndsWithStatus1) {
    install_server();
    ::SetEnvironmentVariableW(L"TAVRIN_FIXTURE_MODE", L"exit_early");
    RunningShell shell(m_folder / "tavrin.exe");
    EXPECT_EQ(shell.wait(30s), 1);
    const std::string errors = shell.standard_error();
    EXPECT_NE(errors.find("[server] fixture giving up"), std::string::npos) << errors;
    EXPECT_NE(errors.find("server exited before reporting a port: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("the local server did not start in time"), std::string::npos) << errors;
}

} // namespace
