/*
 * Unit tests for base pieces the app layer builds on: the per-type StateRegistry, the uniform
 * wording of operating-system errors, and the poisoning rule of Guarded locks. They also cover
 * run_on_named_thread, whose result separates a thread that could not be started (an error) from a
 * body that ran and returned nothing (an empty inner optional).
 */
#include "platform/app/state_registry.hpp"
#include "platform/base/guarded.hpp"
#include "platform/base/result.hpp"
#include "platform/base/thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>

#include <limits>
#include <stdexcept>

namespace {

// Registration is keyed by the static type. A second int is refused and the first is kept, a
// string registers on its own, and an unregistered type reads back as nullptr.
TEST(StateRegistry, KeepsTheFirstValueOfEachType) {
    platform::StateRegistry registry;
    EXPECT_EQ(registry.get<int>(), nullptr);
    EXPECT_TRUE(registry.register_if_absent(std::make_shared<int>(1)));
    EXPECT_FALSE(registry.register_if_absent(std::make_shared<int>(2)));
    EXPECT_TRUE(registry.register_if_absent(std::make_shared<std::string>("text")));
    ASSERT_NE(registry.get<int>(), nullptr);
    EXPECT_EQ(*registry.get<int>(), 1);
    EXPECT_EQ(*registry.get<std::string>(), "text");
    EXPECT_EQ(registry.get<double>(), nullptr);
}

// The code may come from errno, with or without a context, or from system text with a raw code. In
// every case the message ends with the same "(os error N)" suffix, while debug_os_error gives the
// separate structured form.
TEST(OsError, IsWordedOneWayWhateverTheSource) {
    struct Case {
        const char* name;
        platform::Error error;
        std::string expected;
    };
    const Case cases[] = {
        {"errno", platform::Error::from_errno(ENOENT), "No such file or directory (os error 2)"},
        {"errno after a context",
         platform::Error::from_errno("could not find the executable", EACCES),
         "could not find the executable: Permission denied (os error 13)"},
        // A Windows code above INT_MAX (an HRESULT-style value) keeps all its digits.
        {"system text from elsewhere",
         platform::Error::from_os_error("Access is denied.", 0x80070005),
         "Access is denied. (os error 2147942405)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.message, c.expected) << c.name;
    EXPECT_EQ(platform::debug_os_error(EAGAIN),
              "Os { code: 11, message: \"Resource temporarily unavailable\" }");
}

// Only a holder whose scope is left by an exception poisons the lock; a normal exit leaves it
// clear. The value written before the throw (3) is still seen by the next holder.
TEST(Guarded, IsPoisonedOnlyWhenAHolderEndsByAnException) {
    platform::Guarded<int> value(1);
    {
        auto lock = value.lock();
        EXPECT_FALSE(lock.poisoned());
        *lock = 2;
    }
    EXPECT_FALSE(value.lock().poisoned());
    EXPECT_THROW(
        {
            auto lock = value.lock();
            *lock = 3;
            throw std::runtime_error("interrupted");
        },
        std::runtime_error);
    auto lock = value.lock();
    EXPECT_TRUE(lock.poisoned());
    EXPECT_EQ(*lock, 3);
}

TEST(NamedThread, RunsTheBodyWithItsNameAndStack) {
    auto result = platform::run_on_named_thread<std::string>(
        "gen-app-context", 8 * 1024 * 1024, []() -> std::optional<std::string> {
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            std::size_t stack = 0;
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
            // pthread_getattr_np reports the stack the thread really got. Anything below the
            // requested 8 * 1024 * 1024 = 8388608 bytes becomes an empty result, which fails the
            // value comparison below.
            if (stack < 8 * 1024 * 1024) return std::nullopt;
            return platform::current_thread_name();
        });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result.value(), std::optional<std::string>("gen-app-context"));
    // Naming the spawned thread leaves the calling thread's name as it was.
    EXPECT_EQ(platform::current_thread_name(), "main");
}

// The outer Result succeeds because the thread ran; the body's nullopt arrives as an empty inner
// optional, not as an error.
TEST(NamedThread, ReportsTheBodysOwnFailureAsEmpty) {
    auto result = platform::run_on_named_thread<int>(
        "failing", 1 << 20, []() -> std::optional<int> { return std::nullopt; });
    ASSERT_TRUE(result);
    EXPECT_FALSE(result.value().has_value());
}

TEST(NamedThread, FailsWithTheSystemErrorWhenTheThreadCannotBeCreated) {
    bool ran = false;
    // Half of SIZE_MAX bytes of stack cannot be reserved, so thread creation fails before the body
    // runs. The error then carries the structured "Os { code: " form.
    auto result = platform::run_on_named_thread<int>(
        "too-big", std::numeric_limits<std::size_t>::max() / 2, [&]() -> std::optional<int> {
            ran = true;
            return 1;
        });
    ASSERT_FALSE(result);
    EXPECT_FALSE(ran);
    EXPECT_NE(result.error().message.find("Os { code: "), std::string::npos)
        << result.error().message;
}

} // namespace
