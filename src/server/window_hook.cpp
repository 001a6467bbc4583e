#include "src/server/window_hook.hpp"

#include "src/server/server_child_slot.hpp"
#include "src/server/supervisor.hpp"

namespace tavrin {

void handle_window_event(const platform::Window& window, const platform::WindowEvent& event) {
    if (!event.is_destroyed()) return;
    if (window.label() != kMainWindowLabel) return;

    // The registry's lock is released before the slot's is taken: they are never held together.
    auto slot = window.app().state().get<ServerChildSlot>();
    if (!slot) return;

    auto child = slot->child.lock();
    if (child.poisoned()) return;
    auto server = std::exchange(*child, std::nullopt);
    if (!server) return;
    // A server that has already ended cannot be killed; that is fine.
    (void)std::move(*server).kill();
}

} // namespace tavrin
