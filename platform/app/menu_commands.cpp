// The menu set: menus and their items as resources held for the page, the window menu bars,
// popups, and the activation of items (an event to the pages, or a predefined item's job).
// Everything here runs on the main thread.

#include "platform/app/command_set_parts.hpp"
#include "platform/app/command_sets.hpp"
#include "platform/app/resource_table.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>

namespace platform {
namespace {

using Json = nlohmann::json;

// none marks items whose activation becomes a page event; every other value names a job that
// activated does itself, with no event sent.
enum class Predefined { none, copy, cut, paste, select_all, undo, redo, close_window, quit };

// name is what a page passes as "item"; text and accelerator fill in only what the page left
// empty.
struct PredefinedEntry {
    std::string_view name;
    Predefined kind;
    std::string_view text;
    std::string_view accelerator;
};
// Searched by name in create. Separator is not listed because it becomes its own node kind rather
// than an item with a job.
constexpr std::array<PredefinedEntry, 8> kPredefined{{
    {"Copy", Predefined::copy, "Copy", "Ctrl+C"},
    {"Cut", Predefined::cut, "Cut", "Ctrl+X"},
    {"Paste", Predefined::paste, "Paste", "Ctrl+V"},
    {"SelectAll", Predefined::select_all, "Select All", "Ctrl+A"},
    {"Undo", Predefined::undo, "Undo", "Ctrl+Z"},
    {"Redo", Predefined::redo, "Redo", "Ctrl+Shift+Z"},
    {"CloseWindow", Predefined::close_window, "Close Window", "Ctrl+W"},
    {"Quit", Predefined::quit, "Quit", "Ctrl+Q"},
}};

// One menu or item. Menus and submenus hold their items; an item belongs to one parent.
struct MenuNode {
    // separator is never asked for by name: create makes one from a Predefined description whose
    // item is Separator.
    enum class Kind { menu, submenu, item, check, separator, predefined };
    Kind kind = Kind::item;
    // The resource id from the table, which is also the token view hands the toolkit, so activated
    // can find the node again.
    std::uint64_t rid = 0;
    // Given by the page or generated as menu-item-N; it is sent in the activation event and
    // searched by get.
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator;
    // Set only for predefined nodes other than separators; none for every other node.
    Predefined predefined = Predefined::none;
    std::shared_ptr<const Image> icon;
    // Not owning: the parent's items vector holds the child. It is null for roots and detached
    // items, and insert refuses any item whose parent is set.
    MenuNode* parent = nullptr;
    // Filled only for menu and submenu kinds (see holds_items); the vector order is the display
    // order.
    std::vector<std::shared_ptr<MenuNode>> items;

    MenuNode() = default;
    // Not copyable, since children point back at this exact node through parent.
    MenuNode(const MenuNode&) = delete;
    MenuNode& operator=(const MenuNode&) = delete;
    // Items that outlive their menu (still held by the page) are in no menu any more.
    ~MenuNode() {
        // Without this, a detached item would keep a dangling parent, and refresh or activated
        // would walk into freed memory.
        for (const auto& item : items)
            item->parent = nullptr;
    }
};
using Kind = MenuNode::Kind;

// Maps back to the kind names that create accepts. Separators report Predefined because a page
// creates them as a Predefined item. The return after the switch is reached only for values
// outside the enum.
std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::menu:
        return "Menu";
    case Kind::submenu:
        return "Submenu";
    case Kind::item:
        return "MenuItem";
    case Kind::check:
        return "Check";
    case Kind::separator:
    case Kind::predefined:
        return "Predefined";
    }
    return "MenuItem";
}

// Only these two kinds may have children, pop up, or take part in insert.
bool holds_items(const MenuNode& node) {
    return node.kind == Kind::menu || node.kind == Kind::submenu;
}

// The menus shown: each window's bar and popup.
struct MenuState {
    // One counter for all generated ids, so the first is menu-item-1 and numbers never repeat
    // while this state lives.
    std::uint64_t next_id = 0;
    // Owning: a Menu set on a window stays alive here, keyed by window label, even after the page
    // closes its resource.
    std::map<std::string, std::shared_ptr<MenuNode>> window_menus;
    // Every node by rid, also after its resource is closed, while anything shows it.
    std::map<std::uint64_t, std::weak_ptr<MenuNode>> nodes;
    // The last popup of each window (one can be open at a time).
    std::map<std::string, std::shared_ptr<MenuNode>> popups;
};

// Registers a fresh MenuState on the first call only, then returns the registered one, so MenuSet
// and forget_menus share the same maps.
std::shared_ptr<MenuState> menu_state(StateRegistry& state) {
    state.register_if_absent(std::make_shared<MenuState>());
    return state.get<MenuState>();
}

// Accepts only a non-negative JSON integer. A missing member, a string, a negative number or a
// fraction all give the same error naming the argument.
Result<std::uint64_t> rid_member(const Json& args, std::string_view name) {
    auto it = args.find(name);
    if (it == args.end() || !it->is_number_unsigned())
        return Error{"argument \"" + std::string(name) + "\" must be a resource id"};
    return it->get<std::uint64_t>();
}

// The check follows T: bool needs a JSON boolean, std::string a JSON string, and any other T an
// unsigned integer, as with positions read as std::uint64_t. what only words the error.
template <class T>
Result<T> typed_member(const Json& args, std::string_view name, std::string_view what) {
    auto it = args.find(name);
    bool right = false;
    if (it != args.end()) {
        if constexpr (std::is_same_v<T, bool>)
            right = it->is_boolean();
        else if constexpr (std::is_same_v<T, std::string>)
            right = it->is_string();
        else
            right = it->is_number_unsigned();
    }
    if (!right) return Error{"argument \"" + std::string(name) + "\" must be " + std::string(what)};
    return it->get<T>();
}

// "CmdOrCtrl+Shift+s" → "Ctrl+Shift+S": modifiers in a fixed order, then one key.
Result<std::string> normalise_accelerator(std::string_view text) {
    // Splits on '+'. Every part but the last must be a modifier, and the last must be a non-empty
    // alphanumeric key. Repeated modifiers collapse and input order does not matter, so
    // "alt+ctrl+x" gives "Ctrl+Alt+X". A one-character key is upper-cased; longer keys such as
    // "F5" keep their spelling.
    bool ctrl = false, shift = false, alt = false, super = false;
    std::string key;
    std::size_t start = 0;
    // The loop leaves through the break on the last part or returns an error earlier. An empty
    // input or a trailing '+' gives an empty last part and fails.
    while (start <= text.size()) {
        const std::size_t plus = text.find('+', start);
        std::string part(
            text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        std::string lower = part;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Only parts before the last are read as modifiers, so a lone "Ctrl" is accepted as the
        // key itself.
        const bool last = plus == std::string_view::npos;
        if (!last && (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" ||
                      lower == "commandorcontrol" || lower == "cmd" || lower == "command"))
            ctrl = true;
        else if (!last && lower == "shift")
            shift = true;
        else if (!last && (lower == "alt" || lower == "option"))
            alt = true;
        else if (!last && (lower == "super" || lower == "meta"))
            super = true;
        else if (last && !part.empty() &&
                 std::all_of(part.begin(), part.end(),
                             [](unsigned char c) { return std::isalnum(c); }))
            key = part.size() == 1
                      ? std::string(
                            1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))))
                      : part;
        else
            return Error{"\"" + std::string(text) + "\" is not an accelerator"};
        if (last) break;
        start = plus + 1;
    }
    // Modifiers come out as Ctrl, Shift, Alt, Super in that order, each followed by '+', and then
    // the key.
    std::string normal;
    if (ctrl) normal += "Ctrl+";
    if (shift) normal += "Shift+";
    if (alt) normal += "Alt+";
    if (super) normal += "Super+";
    return normal + key;
}

// Holds the logic the handlers share. Its two pointers are the same resource table and menu state
// as every other user of the application state sees.
class MenuSet {
public:
    MenuSet(std::shared_ptr<ResourceTable> resources, std::shared_ptr<MenuState> state)
        : m_resources(std::move(resources)), m_state(std::move(state)) {}

    // Creates a node (and, for menus, its items) from a page's description.
    Result<std::shared_ptr<MenuNode>> create(std::string_view kind, const Json& options,
                                             const ResourceOwner& owner) {
        // Options are checked in a fixed order, and the first failure returns before anything is
        // registered.
        if (!options.is_object()) return Error{"argument \"options\" must be an object"};
        auto node = std::make_shared<MenuNode>();
        if (kind == "Menu")
            node->kind = Kind::menu;
        else if (kind == "Submenu")
            node->kind = Kind::submenu;
        else if (kind == "MenuItem")
            node->kind = Kind::item;
        else if (kind == "Check")
            node->kind = Kind::check;
        else if (kind == "Predefined")
            node->kind = Kind::predefined;
        else
            return Error{"unknown menu kind \"" + std::string(kind) + "\""};

        // A null id counts as absent and gets a generated one. An explicit empty string is
        // refused, so every node has a non-empty id, though ids are not checked for uniqueness.
        if (auto id = options.find("id"); id != options.end() && !id->is_null()) {
            if (!id->is_string() || id->get_ref<const std::string&>().empty())
                return Error{"option \"id\" must be a non-empty string"};
            node->id = id->get<std::string>();
        } else {
            node->id = "menu-item-" + std::to_string(++m_state->next_id);
        }
        if (auto text = options.find("text"); text != options.end() && !text->is_null()) {
            if (!text->is_string()) return Error{"option \"text\" must be a string"};
            node->text = text->get<std::string>();
        }
        if (auto enabled = options.find("enabled"); enabled != options.end()) {
            if (!enabled->is_boolean()) return Error{"option \"enabled\" must be a boolean"};
            node->enabled = enabled->get<bool>();
        }
        // checked is allowed only on Check nodes, so a Predefined description that carries checked
        // fails here too.
        if (auto checked = options.find("checked"); checked != options.end()) {
            if (node->kind != Kind::check || !checked->is_boolean())
                return Error{"option \"checked\" must be a boolean of a Check item"};
            node->checked = checked->get<bool>();
        }
        if (auto accelerator = options.find("accelerator");
            accelerator != options.end() && !accelerator->is_null()) {
            if (!accelerator->is_string()) return Error{"option \"accelerator\" must be a string"};
            auto normal = normalise_accelerator(accelerator->get_ref<const std::string&>());
            if (!normal) return normal.error();
            node->accelerator = *normal;
        }
        // Example: {item: Copy} with no text or accelerator ends with text "Copy" and accelerator
        // "Ctrl+C"; a page-given text such as "Copy Link" is kept.
        if (node->kind == Kind::predefined) {
            auto item = options.find("item");
            if (item == options.end() || !item->is_string())
                return Error{"a Predefined item needs \"item\" (Separator, Copy, Cut, Paste, "
                             "SelectAll, Undo, Redo, CloseWindow or Quit)"};
            const std::string& name = item->get_ref<const std::string&>();
            if (name == "Separator") {
                node->kind = Kind::separator;
            } else {
                auto entry = std::find_if(kPredefined.begin(), kPredefined.end(),
                                          [&](const auto& e) { return e.name == name; });
                if (entry == kPredefined.end())
                    return Error{"unknown predefined item \"" + name + "\""};
                node->predefined = entry->kind;
                if (node->text.empty()) node->text = entry->text;
                if (node->accelerator.empty()) node->accelerator = entry->accelerator;
            }
        }
        // The node is registered before its items are built, so it has its rid when insert links
        // the children, and nested descriptions are created under the same owner.
        remember(node, owner);
        if (auto items = options.find("items"); items != options.end() && !items->is_null()) {
            if (!holds_items(*node)) return Error{"only a Menu or a Submenu holds items"};
            if (auto added = insert(node, *items, node->items.size(), owner); !added)
                return added.error();
        }
        return node;
    }

    // Reads the resource id under name ("rid" unless told otherwise) and fetches it from the table
    // as a MenuNode. Either failure comes back as the error.
    Result<std::shared_ptr<MenuNode>> node(const Json& args, std::string_view name = "rid") {
        auto rid = rid_member(args, name);
        if (!rid) return rid.error();
        return m_resources->get<MenuNode>(*rid);
    }

    // Same as node, but fetches an Image resource, for icons.
    Result<std::shared_ptr<Image>> image(const Json& args, std::string_view name) {
        auto rid = rid_member(args, name);
        if (!rid) return rid.error();
        return m_resources->get<Image>(*rid);
    }

    // Inserts items (each {rid} of an existing item, or {kind, ...options} of a new one).
    Result<void> insert(const std::shared_ptr<MenuNode>& menu, const Json& items,
                        std::size_t position, const ResourceOwner& owner) {
        // Every entry is checked before any is linked, so a failed call leaves the menu's items
        // and all parent pointers unchanged.
        if (!holds_items(*menu)) return Error{"only a Menu or a Submenu holds items"};
        if (!items.is_array()) return Error{"argument \"items\" must be a list"};
        // position may equal the item count, which appends: with three items, 3 appends and 4
        // fails.
        if (position > menu->items.size())
            return Error{"position " + std::to_string(position) + " is past the end of the menu"};
        std::vector<std::shared_ptr<MenuNode>> adding;
        for (const Json& entry : items) {
            if (!entry.is_object()) return Error{"each item must be {rid} or {kind, ...}"};
            std::shared_ptr<MenuNode> item;
            // An entry with rid reuses an existing node. Otherwise a new node is created from the
            // entry's own kind and options; a missing kind becomes "", which create rejects.
            if (entry.contains("rid")) {
                auto found = node(entry);
                if (!found) return found.error();
                item = *found;
            } else {
                auto made = create(entry.value("kind", ""), entry, owner);
                if (!made) return made.error();
                item = *made;
            }
            if (item->kind == Kind::menu) return Error{"a Menu cannot be an item; use a Submenu"};
            // Walks from the target menu up to its root. Meeting the item means it is this menu or
            // one of its ancestors, which would make a loop.
            for (const MenuNode* up = menu.get(); up != nullptr; up = up->parent)
                if (up == item.get())
                    return Error{"item \"" + item->id + "\" would contain itself"};
            // Refuses an item already linked elsewhere, and the same item listed twice in one
            // call; an item must be removed from its old menu first.
            if (item->parent != nullptr ||
                std::find(adding.begin(), adding.end(), item) != adding.end())
                return Error{"item \"" + item->id + "\" is already in a menu"};
            adding.push_back(item);
        }
        for (const auto& item : adding)
            item->parent = menu.get();
        menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(position),
                           adding.begin(), adding.end());
        return {};
    }

    // The short form every command returns for a node; the page uses rid in later calls.
    Json describe(const MenuNode& node) const {
        return Json{{"rid", node.rid}, {"id", node.id}, {"kind", kind_name(node.kind)}};
    }

    // Shows the change in every window whose bar holds the node.
    void refresh(const ApplicationHandle& app, const MenuNode& changed) {
        // Climbs to the top node, then re-sends the whole bar of each window whose menu is that
        // top. A node in no window's bar, such as one in a popup or detached, changes in memory
        // only. The toolkit's result is ignored.
        const MenuNode* root = &changed;
        while (root->parent != nullptr)
            root = root->parent;
        for (const auto& [label, menu] : m_state->window_menus) {
            if (menu.get() != root) continue;
            const auto bar = view(*menu).children;
            (void)app.set_menu_bar(label, &bar);
        }
    }

    // Builds the toolkit's copy of the tree, with rid as the token. Predefined nodes show as plain
    // items, and activated does their job later. Menus and submenus both become submenu entries
    // with their children.
    MenuView view(const MenuNode& node) const {
        MenuView shown{.kind = MenuView::Kind::item,
                       .token = node.rid,
                       .text = node.text,
                       .enabled = node.enabled,
                       .checked = node.checked,
                       .accelerator = node.accelerator,
                       .icon = node.icon,
                       .children = {}};
        if (node.kind == Kind::check) shown.kind = MenuView::Kind::check;
        if (node.kind == Kind::separator) shown.kind = MenuView::Kind::separator;
        if (holds_items(node)) {
            shown.kind = MenuView::Kind::submenu;
            for (const auto& item : node.items)
                shown.children.push_back(view(*item));
        }
        return shown;
    }

    Result<void> set_window_menu(const ApplicationHandle& app, const std::string& label,
                                 std::shared_ptr<MenuNode> menu) {
        if (menu->kind != Kind::menu) return Error{"only a Menu can be a window's menu"};
        // Only the Menu's children are handed over, as the bar's top entries. The menu is recorded
        // only after the toolkit accepts it, so a failure keeps any earlier record.
        const auto bar = view(*menu).children;
        if (auto shown = app.set_menu_bar(label, &bar); !shown) return shown;
        m_state->window_menus[label] = std::move(menu);
        return {};
    }

    Result<void> popup(const ApplicationHandle& app, const std::string& label,
                       std::shared_ptr<MenuNode> menu, std::optional<MenuPosition> at) {
        if (!holds_items(*menu)) return Error{"only a Menu or a Submenu can pop up"};
        // Like the bar, the popup shows the children of the node passed in. The stored entry
        // replaces the window's previous popup.
        if (auto shown = app.popup_menu(label, view(*menu).children, at); !shown) return shown;
        // Kept while it may be activated, also if the page closes it meanwhile.
        m_state->popups[label] = std::move(menu);
        return {};
    }

    // Called with the token the toolkit got from view. An unknown rid, or a node that no longer
    // exists, is ignored.
    void activated(const ApplicationHandle& app, const std::string& label, std::uint64_t token) {
        auto found = m_state->nodes.find(token);
        if (found == m_state->nodes.end()) return;
        auto item = found->second.lock();
        if (!item) return;
        // The topmost node's id is sent as menuId, so an item deep inside a submenu still names
        // the top Menu it hangs from.
        const MenuNode* root = item.get();
        while (root->parent != nullptr)
            root = root->parent;
        // Predefined items do their job on the activating window and send no event; the results of
        // the edit commands are dropped.
        switch (item->predefined) {
        case Predefined::copy:
            (void)app.edit_command(label, EditCommand::copy);
            return;
        case Predefined::cut:
            (void)app.edit_command(label, EditCommand::cut);
            return;
        case Predefined::paste:
            (void)app.edit_command(label, EditCommand::paste);
            return;
        case Predefined::select_all:
            (void)app.edit_command(label, EditCommand::select_all);
            return;
        case Predefined::undo:
            (void)app.edit_command(label, EditCommand::undo);
            return;
        case Predefined::redo:
            (void)app.edit_command(label, EditCommand::redo);
            return;
        case Predefined::close_window:
            // As its user would: the close request reaches the window-event hooks first.
            if (auto window = app.get_window(label)) window->close();
            return;
        case Predefined::quit:
            app.request_exit(0);
            return;
        case Predefined::none:
            break;
        }
        // The toolkit flipped the shown check mark itself.
        if (item->kind == Kind::check) item->checked = !item->checked;
        // Sent only to the activating window (any is false). The payload carries page ids, not
        // rids.
        emit_to_pages(app, EventTarget{.any = false, .label = label}, kMenuEvent,
                      Json{{"menuId", root->id}, {"itemId", item->id}});
    }

    // The event name pages listen on for item activations.
    static constexpr std::string_view kMenuEvent = "menu:activated";

private:
    // Adds the node to the table under owner, keeps a weak entry under the new rid, and drops
    // entries whose nodes are gone, so nodes holds only live nodes.
    void remember(const std::shared_ptr<MenuNode>& node, const ResourceOwner& owner) {
        node->rid = m_resources->add(node, owner);
        m_state->nodes[node->rid] = node;
        std::erase_if(m_state->nodes, [](const auto& entry) { return entry.second.expired(); });
    }

    std::shared_ptr<ResourceTable> m_resources;
    std::shared_ptr<MenuState> m_state;
};

using Handler = std::function<Result<Json>(MenuSet&, const CommandContext&, const Json&)>;

// Turns a Result<void> into the command's result: the error, or JSON null on success.
Result<Json> done(Result<void> result) {
    if (!result) return result.error();
    return Json(nullptr);
}

// Absent or null means the calling window. A given label must name an open window, checked through
// get_window.
Result<std::string> window_argument(const CommandContext& context, const Json& args) {
    auto it = args.find("window");
    if (it == args.end() || it->is_null()) return std::string(context.window_label);
    if (!it->is_string()) return Error{"argument \"window\" must be a window label"};
    if (!context.app->get_window(it->get_ref<const std::string&>()))
        return Error{"there is no window \"" + it->get<std::string>() + "\""};
    return it->get<std::string>();
}

// Per-item properties: reading one, or setting it and showing the change.
Handler item_property(std::string_view name, bool setting) {
    // The handler captures its own copy of name. Reading returns text or enabled, or checked for
    // any other name. Setting the accelerator clears it when the argument is absent or null.
    return [name = std::string(name), setting](MenuSet& set, const CommandContext& context,
                                               const Json& args) -> Result<Json> {
        auto node = set.node(args);
        if (!node) return node.error();
        MenuNode& item = **node;
        // Holds for both reading and setting, so is_checked on a plain item is an error rather
        // than false.
        if (name == "checked" && item.kind != Kind::check)
            return Error{"item \"" + item.id + "\" is not a Check item"};
        if (!setting) {
            if (name == "text") return Json(item.text);
            if (name == "enabled") return Json(item.enabled);
            return Json(item.checked);
        }
        if (name == "accelerator") {
            auto value = args.find("accelerator");
            if (value == args.end() || value->is_null()) {
                item.accelerator.clear();
            } else {
                if (!value->is_string()) return Error{"argument \"accelerator\" must be a string"};
                auto normal = normalise_accelerator(value->get_ref<const std::string&>());
                if (!normal) return normal.error();
                item.accelerator = *normal;
            }
        } else if (name == "text") {
            auto value = typed_member<std::string>(args, "text", "a string");
            if (!value) return value.error();
            item.text = *value;
        } else {
            // name is enabled or checked here, so the value must be a JSON boolean under that same
            // name.
            auto value = typed_member<bool>(args, name, "a boolean");
            if (!value) return value.error();
            (name == "enabled" ? item.enabled : item.checked) = *value;
        }
        // Only visible if the item sits in a window's bar.
        set.refresh(*context.app, item);
        return Json(nullptr);
    };
}

// Built once by register_menu_commands; each name is registered as plugin:menu|name.
std::vector<std::pair<std::string_view, Handler>> handlers() {
    return {
        {"new",
         [](MenuSet& set, const CommandContext& context, const Json& args) -> Result<Json> {
             auto kind = typed_member<std::string>(args, "kind", "a menu kind");
             if (!kind) return kind.error();
             auto options = args.find("options");
             // Absent or null options become an empty object, which gives a node with a generated
             // id and empty text.
             auto node = set.create(
                 *kind, options == args.end() || options->is_null() ? Json::object() : *options,
                 ResourceOwner::of(context));
             if (!node) return node.error();
             return set.describe(**node);
         }},
        {"append",
         [](MenuSet& set, const CommandContext& context, const Json& args) -> Result<Json> {
             auto menu = set.node(args);
             if (!menu) return menu.error();
             // A missing items argument passes null, which insert rejects as not a list.
             if (auto added = set.insert(*menu, args.value("items", Json()), (*menu)->items.size(),
                                         ResourceOwner::of(context));
                 !added)
                 return added.error();
             set.refresh(*context.app, **menu);
             return Json(nullptr);
         }},
        {"prepend",
         [](MenuSet& set, const CommandContext& context, const Json& args) -> Result<Json> {
             auto menu = set.node(args);
             if (!menu) return menu.error();
             if (auto added =
                     set.insert(*menu, args.value("items", Json()), 0, ResourceOwner::of(context));
                 !added)
                 return added.error();
             set.refresh(*context.app, **menu);
             return Json(nullptr);
         }},
        {"insert",
         [](MenuSet& set, const CommandContext& context, const Json& args) -> Result<Json> {
             auto menu = set.node(args);
             if (!menu) return menu.error();
             // Must be an unsigned integer; insert then checks it against the item count.
             auto position = typed_member<std::uint64_t>(args, "position", "a position");
             if (!position) return position.error();
             if (auto added = set.insert(*menu, args.value("items", Json()), *position,
                                         ResourceOwner::of(context));
                 !added)
                 return added.error();
             set.refresh(*context.app, **menu);
             return Json(nullptr);
         }},
        {"remove",
         [](MenuSet& set, const CommandContext& context, const Json& args) -> Result<Json> {
             // Only a direct child is found. Clearing parent lets the item be inserted again
             // elsewhere; it stays a resource.
             auto menu = set.node(args);
             if (!menu) return menu.error();
             auto item = set.node(args, "item");
             if (!item) return item.error();
             auto& items = (*menu)->items;
             auto at = std::find(items.begin(), items.end(), *item);
             if (at == items.end())
                 return Error{"item \"" + (*item)->id + "\" is not in this menu"};
             (*item)->parent = nullptr;
             items.erase(at);
             set.refresh(*context.app, **menu);
             return Json(nullptr);
         }},
        {"remove_at",
         [](MenuSet& set, const CommandContext& context, const Json& args) -> Result<Json> {
             auto menu = set.node(args);
             if (!menu) return menu.error();
             auto position = typed_member<std::uint64_t>(args, "position", "a position");
             if (!position) return position.error();
             auto& items = (*menu)->items;
             // An index past the end returns null without an error, unlike insert.
             if (*position >= items.size()) return Json(nullptr);
             auto item = items[*position];
             item->parent = nullptr;
             items.erase(items.begin() + static_cast<std::ptrdiff_t>(*position));
             set.refresh(*context.app, **menu);
             // Returns the removed item so the page can keep using its rid.
             return set.describe(*item);
         }},
        {"items",
         [](MenuSet& set, const CommandContext&, const Json& args) -> Result<Json> {
             auto menu = set.node(args);
             if (!menu) return menu.error();
             Json all = Json::array();
             // Lists direct children only, in display order.
             for (const auto& item : (*menu)->items)
                 all.push_back(set.describe(*item));
             return all;
         }},
        {"get",
         [](MenuSet& set, const CommandContext&, const Json& args) -> Result<Json> {
             auto menu = set.node(args);
             if (!menu) return menu.error();
             auto id = typed_member<std::string>(args, "id", "an item id");
             if (!id) return id.error();
             // Searches depth-first through nested submenus in item order. The first match wins,
             // and the starting node itself is not compared. std::function lets the lambda call
             // itself.
             std::function<const MenuNode*(const MenuNode&)> find =
                 [&](const MenuNode& in) -> const MenuNode* {
                 for (const auto& item : in.items) {
                     if (item->id == *id) return item.get();
                     if (const MenuNode* deeper = find(*item)) return deeper;
                 }
                 return nullptr;
             };
             const MenuNode* found = find(**menu);
             return found ? set.describe(*found) : Json(nullptr);
         }},
        {"text", item_property("text", false)},
        {"set_text", item_property("text", true)},
        {"is_enabled", item_property("enabled", false)},
        {"set_enabled", item_property("enabled", true)},
        {"is_checked", item_property("checked", false)},
        {"set_checked", item_property("checked", true)},
        {"set_accelerator", item_property("accelerator", true)},
        {"set_icon",
         [](MenuSet& set, const CommandContext& context, const Json& args) -> Result<Json> {
             auto node = set.node(args);
             if (!node) return node.error();
             MenuNode& item = **node;
             // Menus and separators cannot show an icon; every other kind can.
             if (item.kind == Kind::menu || item.kind == Kind::separator)
                 return Error{"\"" + item.id + "\" cannot show an icon"};
             auto icon = args.find("icon");
             if (icon == args.end() || icon->is_null()) {
                 item.icon.reset();
             } else {
                 // The icon argument is the rid of an Image resource; its lookup error is prefixed
                 // with the argument name.
                 auto image = set.image(args, "icon");
                 if (!image) return Error{"argument \"icon\": " + image.error().message};
                 item.icon = std::move(*image);
             }
             set.refresh(*context.app, item);
             return Json(nullptr);
         }},
        {"set_as_window_menu",
         [](MenuSet& set, const CommandContext& context, const Json& args) -> Result<Json> {
             auto menu = set.node(args);
             if (!menu) return menu.error();
             auto label = window_argument(context, args);
             if (!label) return label.error();
             // The window defaults to the caller, and the node must be a Menu.
             return done(set.set_window_menu(*context.app, *label, *menu));
         }},
        // Linux has no application-wide menu: every window of the application gets it.
        {"set_as_app_menu",
         [](MenuSet& set, const CommandContext& context, const Json& args) -> Result<Json> {
             auto menu = set.node(args);
             if (!menu) return menu.error();
             // Only windows open now get the bar. The first failure stops the loop, and windows
             // set before it keep the bar.
             for (const auto& label : context.app->window_labels())
                 if (auto shown = set.set_window_menu(*context.app, label, *menu); !shown)
                     return shown.error();
             return Json(nullptr);
         }},
        // Roles of the macOS application menu: nothing to do here.
        {"set_as_windows_menu_for_nsapp",
         [](MenuSet&, const CommandContext&, const Json&) -> Result<Json> {
             // Returns null, so pages that call these on every platform still succeed.
             return Json(nullptr);
         }},
        {"set_as_help_menu_for_nsapp",
         [](MenuSet&, const CommandContext&, const Json&) -> Result<Json> {
             return Json(nullptr);
         }},
        {"create_default",
         [](MenuSet& set, const CommandContext& context, const Json&) -> Result<Json> {
             // Builds the same JSON a page would send and creates it through create, so every node
             // gets a generated id and a rid under the caller. The tree is File (Close Window,
             // separator, Quit), Edit (undo, redo, separator, clipboard items), an empty View, and
             // Window (Close Window).
             auto predefined = [](std::string_view item) {
                 return Json{{"kind", "Predefined"}, {"item", item}};
             };
             auto submenu = [](std::string_view text, Json items) {
                 return Json{{"kind", "Submenu"}, {"text", text}, {"items", std::move(items)}};
             };
             const Json items = Json::array(
                 {submenu("File",
                          {predefined("CloseWindow"), predefined("Separator"), predefined("Quit")}),
                  submenu("Edit", {predefined("Undo"), predefined("Redo"), predefined("Separator"),
                                   predefined("Cut"), predefined("Copy"), predefined("Paste"),
                                   predefined("SelectAll")}),
                  submenu("View", Json::array()), submenu("Window", {predefined("CloseWindow")})});
             auto menu = set.create("Menu", Json{{"items", items}}, ResourceOwner::of(context));
             if (!menu) return menu.error();
             return set.describe(**menu);
         }},
        {"popup",
         [](MenuSet& set, const CommandContext& context, const Json& args) -> Result<Json> {
             auto menu = set.node(args);
             if (!menu) return menu.error();
             auto label = window_argument(context, args);
             if (!label) return label.error();
             std::optional<MenuPosition> at;
             if (auto position = args.find("at"); position != args.end() && !position->is_null()) {
                 // Both x and y must be present and be numbers; they are read as doubles, and any
                 // other shape is refused.
                 if (!position->is_object() || !position->contains("x") ||
                     !position->contains("y") || !(*position)["x"].is_number() ||
                     !(*position)["y"].is_number())
                     return Error{"argument \"at\" must be {x, y} in logical pixels"};
                 at = MenuPosition{(*position)["x"].get<double>(), (*position)["y"].get<double>()};
             }
             return done(set.popup(*context.app, *label, *menu, at));
         }},
    };
}

} // namespace

// Erasing drops this state's references. If nothing else holds the Menu, its destructor unlinks
// its items; nodes the page still holds as resources stay alive.
void forget_menus(const ApplicationHandle& app, std::string_view window_label) {
    auto state = menu_state(app.state());
    const std::string label(window_label);
    // A menu held only here goes now, which takes its items out of it.
    state->window_menus.erase(label);
    state->popups.erase(label);
}

// One MenuSet serves every command and the activation hook, so all share the same table and state.
// Each command runs on the main thread and has no start step.
void register_menu_commands(Application& app, CommandRegistry& registry) {
    auto set = std::make_shared<MenuSet>(resource_table(app.state()), menu_state(app.state()));
    app.on_menu_activated([set](const ApplicationHandle& handle, const std::string& label,
                                std::uint64_t token) { set->activated(handle, label, token); });
    for (auto& [name, handler] : handlers())
        registry.add("plugin:menu|" + std::string(name),
                     Command{.thread = CommandThread::main,
                             .run = [set, handler = std::move(handler)](
                                        const CommandContext& context,
                                        const Json& args) { return handler(*set, context, args); },
                             .start = {}});
}

} // namespace platform
