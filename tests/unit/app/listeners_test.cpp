// Event listeners, resources and shown menus that pages register live only as long as their
// document and window: the application layer driven through a backend that records what it would
// hand to the pages and which windows it is asked to draw a menu bar in.

#include "platform/app/app.hpp"
#include "platform/app/backend.hpp"
#include "tests/support/headless_backend.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

struct Delivery {
    std::string label;
    std::uint64_t frame_id;
    friend bool operator==(const Delivery&, const Delivery&) = default;
};

// Records deliveries and menu bars drawn.
struct RecordingBackend final : tavrin::testing::HeadlessBackend {
    static inline BackendSink* sink = nullptr;
    static inline std::vector<Delivery> deliveries;
    static inline std::vector<std::string> menu_bars;

    Result<void> set_menu_bar(const std::string& label, const std::vector<MenuView>* bar) override {
        if (bar) menu_bars.push_back(label);
        return {};
    }

    void deliver(const std::string& label, std::uint64_t frame_id, std::uint32_t,
                 const std::string&) override {
        deliveries.push_back({label, frame_id});
    }
};

std::unique_ptr<Backend> make_recording_backend(BackendConfig config) {
    RecordingBackend::sink = config.sink;
    RecordingBackend::deliveries.clear();
    RecordingBackend::menu_bars.clear();
    return std::make_unique<RecordingBackend>();
}

class Listeners : public ::testing::Test {
protected:
    void SetUp() override {
        AppManifest manifest;
        for (const char* key :
             {"plugin:event|listen", "plugin:event|emit", "plugin:image|new", "plugin:image|size",
              "plugin:menu|new", "plugin:menu|text", "plugin:menu|append", "plugin:menu|set_text",
              "plugin:menu|set_icon", "plugin:menu|set_as_window_menu",
              "plugin:menu|set_as_app_menu", "plugin:menu|popup"}) {
            std::vector<acl::LabelPattern> any;
            any.push_back(acl::LabelPattern::compile("*").value());
            manifest.access_table.allowed_commands[key].push_back(
                acl::CommandGrant{.origin = acl::LocalOrigin{}, .window_patterns = std::move(any)});
        }
        auto built = Builder().build(std::move(manifest), &make_recording_backend);
        ASSERT_TRUE(built) << built.error().message;
        m_app.emplace(std::move(built).value());
    }

    BridgeReply try_call(const std::string& window, std::uint64_t frame, const std::string& key,
                         const nlohmann::json& args) {
        BridgeCall call{.key = key,
                        .bridge_key = m_app->bridge_key(),
                        .args = args.dump(),
                        .frame_url = asset_url("page.html"),
                        .frame_origin = std::string(kAssetScheme) + "://localhost",
                        .frame_id = frame,
                        .window_label = window,
                        .webview_label = window};
        BridgeReply reply;
        EXPECT_TRUE(RecordingBackend::sink->invoke(call, [&](BridgeReply r) { reply = r; }));
        return reply;
    }
    nlohmann::json call(const std::string& window, std::uint64_t frame, const std::string& key,
                        const nlohmann::json& args) {
        BridgeReply reply = try_call(window, frame, key, args);
        EXPECT_TRUE(reply.ok) << key << ": " << reply.payload;
        return reply.ok ? nlohmann::json::parse(reply.payload) : nlohmann::json();
    }
    // A 1×1 image held for the page.
    std::uint64_t new_image(const std::string& window, std::uint64_t frame) {
        return call(window, frame, "plugin:image|new",
                    {{"width", 1}, {"height", 1}, {"rgba", {255, 0, 0, 255}}})
            .get<std::uint64_t>();
    }
    bool image_held(std::uint64_t rid) {
        return try_call("a", 1, "plugin:image|size", {{"rid", rid}}).ok;
    }
    void listen(const std::string& window, std::uint64_t frame) {
        call(window, frame, "plugin:event|listen", {{"event", "ping"}, {"handler", 1}});
    }
    void open(const std::string& label) {
        auto opened = m_app->handle().create_window(WindowRequest{.label = label});
        ASSERT_TRUE(opened) << opened.error().message;
    }
    void destroy(const std::string& label) {
        RecordingBackend::sink->window_event(label, WindowEvent{WindowEvent::Destroyed{}});
    }
    std::vector<Delivery> emitted() {
        RecordingBackend::deliveries.clear();
        call("a", 1, "plugin:event|emit", {{"event", "ping"}});
        return RecordingBackend::deliveries;
    }

    std::optional<Application> m_app;
};

TEST_F(Listeners, OfAClosedWindowAreDropped) {
    listen("a", 1);
    listen("b", 2);
    ASSERT_EQ(emitted(), (std::vector<Delivery>{{"a", 1}, {"b", 2}}));
    RecordingBackend::sink->window_event("b", WindowEvent{WindowEvent::Destroyed{}});
    EXPECT_EQ(emitted(), (std::vector<Delivery>{{"a", 1}}));
}

TEST_F(Listeners, OfADocumentThatIsGoneAreDroppedWhenTheBridgeKeySaysSo) {
    listen("a", 1);
    listen("a", 3);
    RecordingBackend::sink->frame_gone("a", "not the key", 3);
    ASSERT_EQ(emitted(), (std::vector<Delivery>{{"a", 1}, {"a", 3}}));
    RecordingBackend::sink->frame_gone("a", m_app->bridge_key(), 3);
    EXPECT_EQ(emitted(), (std::vector<Delivery>{{"a", 1}}));
}

TEST_F(Listeners, ResourcesGoWithTheirDocumentOrWindow) {
    const std::uint64_t kept = new_image("a", 1);
    const std::uint64_t of_frame = new_image("a", 3);
    const std::uint64_t of_window = new_image("b", 2);
    RecordingBackend::sink->frame_gone("a", "not the key", 3);
    EXPECT_TRUE(image_held(of_frame));
    RecordingBackend::sink->frame_gone("a", m_app->bridge_key(), 3);
    EXPECT_FALSE(image_held(of_frame));
    EXPECT_TRUE(image_held(of_window));
    RecordingBackend::sink->window_event("b", WindowEvent{WindowEvent::Destroyed{}});
    EXPECT_FALSE(image_held(of_window));
    EXPECT_TRUE(image_held(kept));
}

// A menu shown as a window's bar, with an icon, whose document goes: the bar keeps what it
// shows, and an item the page made in another document outlives its menu cleanly.
TEST_F(Listeners, AShownMenuDroppedWithItsDocumentBreaksNothing) {
    const auto item = call("a", 1, "plugin:menu|new",
                           {{"kind", "MenuItem"}, {"options", {{"text", "Open"}}}})["rid"];
    const auto menu = call("a", 3, "plugin:menu|new",
                           {{"kind", "Menu"}, {"options", {{"items", {{{"rid", item}}}}}}})["rid"];
    call("a", 3, "plugin:menu|set_icon", {{"rid", item}, {"icon", new_image("a", 3)}});
    call("a", 3, "plugin:menu|set_as_window_menu", {{"rid", menu}});
    RecordingBackend::sink->frame_gone("a", m_app->bridge_key(), 3);
    EXPECT_FALSE(try_call("a", 1, "plugin:menu|text", {{"rid", menu}}).ok);
    call("a", 1, "plugin:menu|set_text", {{"rid", item}, {"text", "Open…"}});
    EXPECT_EQ(call("a", 1, "plugin:menu|text", {{"rid", item}}), "Open…");
    RecordingBackend::sink->window_event("a", WindowEvent{WindowEvent::Destroyed{}});
    EXPECT_FALSE(try_call("a", 1, "plugin:menu|text", {{"rid", item}}).ok);
}

// An item whose menu went with another document is in no menu: it can join a new one.
TEST_F(Listeners, AnItemOutlivesItsDroppedMenu) {
    const auto item = call("a", 1, "plugin:menu|new", {{"kind", "MenuItem"}})["rid"];
    call("a", 3, "plugin:menu|new",
         {{"kind", "Menu"}, {"options", {{"items", {{{"rid", item}}}}}}});
    RecordingBackend::sink->frame_gone("a", m_app->bridge_key(), 3);
    const auto menu = call("a", 1, "plugin:menu|new", {{"kind", "Menu"}})["rid"];
    call("a", 1, "plugin:menu|append", {{"rid", menu}, {"items", {{{"rid", item}}}}});
    call("a", 1, "plugin:menu|set_text", {{"rid", item}, {"text", "Moved"}});
}

// A menu shown in a window lets go of it when the window is destroyed: a later window under the
// same label is drawn no menu that no page set on it, and a menu that went with the window frees
// its items.
TEST_F(Listeners, AMenuShownInADestroyedWindowLetsGoOfIt) {
    struct Case {
        std::string_view name;
        std::string owner;                // the window whose page makes the menu
        std::string show;                 // how it is shown in "b"
        std::vector<std::string> redrawn; // windows drawn again when its item changes afterwards
    };
    const Case cases[] = {
        {"bar, menu of another window", "a", "set_as_window_menu", {}},
        {"bar, menu of the window itself", "b", "set_as_window_menu", {}},
        // Shown in the windows open when it was set, not in ones opened later.
        {"app menu", "a", "set_as_app_menu", {"a"}},
        {"popup, menu of the window itself", "b", "popup", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open("a");
        open("b");
        const auto item = call("a", 1, "plugin:menu|new", {{"kind", "MenuItem"}})["rid"];
        const auto menu =
            call(c.owner, 2, "plugin:menu|new",
                 {{"kind", "Menu"}, {"options", {{"items", {{{"rid", item}}}}}}})["rid"];
        call(c.owner, 2, "plugin:menu|" + c.show, {{"rid", menu}, {"window", "b"}});
        destroy("b");
        open("b");
        RecordingBackend::menu_bars.clear();
        call("a", 1, "plugin:menu|set_text", {{"rid", item}, {"text", "Changed"}});
        EXPECT_EQ(RecordingBackend::menu_bars, c.redrawn);
        if (c.owner == "b") {
            const auto other = call("a", 1, "plugin:menu|new", {{"kind", "Menu"}})["rid"];
            EXPECT_TRUE(try_call("a", 1, "plugin:menu|append",
                                 {{"rid", other}, {"items", {{{"rid", item}}}}})
                            .ok);
        }
        destroy("a");
        destroy("b");
    }
}

TEST_F(Listeners, AnIconMustBeAnImageHeldForThePage) {
    const auto item = call("a", 1, "plugin:menu|new", {{"kind", "MenuItem"}})["rid"];
    const auto menu = call("a", 1, "plugin:menu|new", {{"kind", "Menu"}})["rid"];
    for (const nlohmann::json& icon : {menu, nlohmann::json(999), nlohmann::json("x")}) {
        const BridgeReply reply =
            try_call("a", 1, "plugin:menu|set_icon", {{"rid", item}, {"icon", icon}});
        EXPECT_FALSE(reply.ok) << icon;
        EXPECT_NE(reply.payload.find("icon"), std::string::npos) << reply.payload;
    }
    call("a", 1, "plugin:menu|set_icon", {{"rid", item}, {"icon", nullptr}});
}

} // namespace
} // namespace platform
