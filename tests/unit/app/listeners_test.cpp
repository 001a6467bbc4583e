// Event listeners that pages register live only as long as their document and window: the
// application layer driven through a backend that records what it would hand to the pages.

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

// Records deliveries.
struct RecordingBackend final : tavrin::testing::HeadlessBackend {
    static inline BackendSink* sink = nullptr;
    static inline std::vector<Delivery> deliveries;

    void deliver(const std::string& label, std::uint64_t frame_id, std::uint32_t,
                 const std::string&) override {
        deliveries.push_back({label, frame_id});
    }
};

std::unique_ptr<Backend> make_recording_backend(BackendConfig config) {
    RecordingBackend::sink = config.sink;
    RecordingBackend::deliveries.clear();
    return std::make_unique<RecordingBackend>();
}

class Listeners : public ::testing::Test {
protected:
    void SetUp() override {
        AppManifest manifest;
        for (const char* key : {"plugin:event|listen", "plugin:event|emit"}) {
            std::vector<acl::LabelPattern> any;
            any.push_back(acl::LabelPattern::compile("*").value());
            manifest.access_table.allowed_commands[key].push_back(
                acl::CommandGrant{.origin = acl::LocalOrigin{}, .window_patterns = std::move(any)});
        }
        auto built = Builder().build(std::move(manifest), &make_recording_backend);
        ASSERT_TRUE(built) << built.error().message;
        m_app.emplace(std::move(built).value());
    }

    void call(const std::string& window, std::uint64_t frame, const std::string& key,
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
        ASSERT_TRUE(RecordingBackend::sink->invoke(call, [&](BridgeReply r) { reply = r; }));
        ASSERT_TRUE(reply.ok) << reply.payload;
    }
    void listen(const std::string& window, std::uint64_t frame) {
        call(window, frame, "plugin:event|listen", {{"event", "ping"}, {"handler", 1}});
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

} // namespace
} // namespace platform
