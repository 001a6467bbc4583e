#include "platform/app/command_set_parts.hpp"
#include "platform/app/command_sets.hpp"

namespace platform {

void register_event_commands(Application&, CommandRegistry&) {}
void register_window_commands(Application&, CommandRegistry&) {}
void register_webview_commands(Application&, CommandRegistry&) {}

} // namespace platform
