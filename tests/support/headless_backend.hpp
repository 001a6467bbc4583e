#pragma once

// A backend without a toolkit, for tests of the application layer: every call runs on the
// calling thread, which counts as the main thread; windows, dialogs and menus do nothing.
// Tests derive from it and record what they look at (usually deliver()).

#include "platform/app/backend.hpp"

namespace tavrin::testing {

struct HeadlessBackend : platform::Backend {
    using Json = nlohmann::json;
    template <class T> using Result = platform::Result<T>;

    Result<void> init() override { return {}; }
    bool is_main_thread() const override { return true; }
    void post(std::function<void()> work) override { work(); }
    Result<void> create_window(const platform::WindowRequest&) override { return {}; }
    void close_window(const std::string&) override {}
    Result<Json> window_query(const std::string&, std::string_view, const Json&) override {
        return platform::Error{"no windows here"};
    }
    Result<void> toggle_maximize(const std::string&) override { return {}; }
    Result<void> toggle_devtools(const std::string&) override { return {}; }
    void open_file_dialog(const std::string&, const platform::FileOpenRequest&,
                          platform::FileDialogDone) override {}
    void show_message(const std::string&, const platform::MessageRequest&,
                      platform::MessageDone) override {}
    Result<void> set_menu_bar(const std::string&, const std::vector<platform::MenuView>*) override {
        return {};
    }
    Result<void> popup_menu(const std::string&, const std::vector<platform::MenuView>&,
                            std::optional<platform::MenuPosition>) override {
        return {};
    }
    Result<void> edit_command(const std::string&, platform::EditCommand) override { return {}; }
    void add_page_script(const std::string&) override {}
    void deliver(const std::string&, std::uint64_t, std::uint32_t, const std::string&) override {}
    void run_loop() override {}
    void quit_loop() override {}
};

} // namespace tavrin::testing
