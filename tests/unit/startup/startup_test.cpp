/*
 * Checks that make_builder registers the shell, updater, process and dialog plugins in that order
 * with one window-event hook, and that separate builders draw distinct bridge keys of size 20.
 */
#include "src/main/startup.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Startup, AddsTheFourPluginsInOrderAndOneWindowHook) {
    const platform::Builder builder = tavrin::make_builder();
    EXPECT_EQ(builder.plugin_names(),
              (std::vector<std::string>{"shell", "updater", "process", "dialog"}));
    EXPECT_EQ(builder.window_event_hook_count(), 1u);
}

TEST(Startup, EachBuilderDrawsItsOwnBridgeKey) {
    const platform::Builder first;
    const platform::Builder second;
    EXPECT_EQ(first.bridge_key().size(), 20u);
    EXPECT_NE(first.bridge_key(), second.bridge_key());
}

} // namespace
