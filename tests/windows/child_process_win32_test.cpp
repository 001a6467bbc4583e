// The child-process library's Windows side, run under Wine: what the child inherits and how a
// program that cannot start is reported. The cases shared with POSIX are in
// tests/unit/process/child_process_test.cpp.
#include "platform/base/win32.hpp"
#include "tests/unit/process/child_process_test_support.hpp"

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tavrin_test;
using platform::win32::UniqueHandle;

// The child gets its three pipes and nothing else: a handle this process has made inheritable
// (as another part of a program may at any time) does not reach it, though the child is told
// its value and writes to it.
TEST_F(ChildProcess, StartsWithItsPathAsOnlyArgumentInTheCallersDirectoryEnvironmentAndPipesOnly) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    UniqueHandle probe_read(read_end);
    UniqueHandle probe_write(write_end);
    set_environment("TAVRIN_TEST_HANDLE",
                    std::to_string(reinterpret_cast<std::uintptr_t>(probe_write.get())));

    auto spawned = spawn_ok(TAVRIN_REPORT_CONTEXT_HELPER);
    set_environment("TAVRIN_TEST_HANDLE", "");
    const auto transcript = drain(spawned.events);
    EXPECT_EQ(
        transcript.stdout_lines,
        (std::vector<std::string>{"1\n", std::string(TAVRIN_REPORT_CONTEXT_HELPER) + "\n",
                                  fs::current_path().string() + "\n", m_marker.string() + "\n"}));
    ASSERT_TRUE(transcript.terminated);
    EXPECT_EQ(transcript.terminated->code, 0);

    // With the child gone and our write end closed, the pipe holds whatever the child wrote.
    probe_write.reset();
    char buffer[16];
    DWORD count = 0;
    const BOOL read = ::ReadFile(probe_read.get(), buffer, sizeof buffer, &count, nullptr);
    EXPECT_FALSE(read && count > 0) << "the child wrote \"" << std::string(buffer, count)
                                    << "\" through a handle it should not have";
}

TEST_F(ChildProcess, ProgramThatCannotStartIsReportedBySpawn) {
    const fs::path not_executable = m_dir / "plain-file.exe";
    std::ofstream(not_executable) << "not a program\n";

    struct Case {
        fs::path program;
        std::string error;
    };
    // A folder is refused with a code that differs between Windows (5) and Wine (6).
    for (const auto& [program, error] :
         {Case{m_dir / "missing.exe", " (os error 2)"}, Case{not_executable, " (os error 193)"},
          Case{m_dir, " (os error "}}) {
        auto spawned = platform::process::spawn({.program = program});
        ASSERT_FALSE(spawned) << program;
        EXPECT_NE(spawned.error().message.find(error), std::string::npos)
            << program << ": " << spawned.error().message;
    }
}

} // namespace
