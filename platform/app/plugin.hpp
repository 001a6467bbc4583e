#pragma once

#include "platform/base/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace platform {

class Application;

// A plugin: named, initialised once from its entry of the manifest's PluginSettings (null when it
// has none), optionally contributing a script that runs in every page.
class Plugin {
public:
    virtual ~Plugin() = default;

    [[nodiscard]] virtual std::string_view name() const = 0;
    // An error fails building the application; its message is a debug description.
    [[nodiscard]] virtual Result<void> initialize(Application& app,
                                                  const nlohmann::json& settings) = 0;
    [[nodiscard]] virtual std::optional<std::string_view> page_script() const {
        return std::nullopt;
    }
};

// A plugin that only names a set of page commands: no settings, no state, no script.
class CommandOnlyPlugin final : public Plugin {
public:
    explicit CommandOnlyPlugin(std::string_view name) : m_name(name) {}
    [[nodiscard]] std::string_view name() const override { return m_name; }
    [[nodiscard]] Result<void> initialize(Application&, const nlohmann::json&) override {
        return {};
    }

private:
    std::string_view m_name;
};

} // namespace platform
