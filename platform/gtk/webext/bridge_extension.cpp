// The bridge's half inside the web process. It gives every frame the page API and sends each
// invocation to the UI process together with what the engine, not the page, says about the
// calling frame: its URL and its true origin. The UI process decides; this side only reports.

#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace {

// The page API, evaluated in the page's own world for each new window object. It receives
// the native post function and returns the function that delivers events to this frame (or
// nothing when the window already has the API: the signal can fire twice for one window).
constexpr const char kPageApi[] = R"JS((function (post) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'tavrin')) return undefined;
  // A page that sets document.domain could let a frame on another port call this frame's
  // functions; the bridge does not allow it.
  const domain = Object.getOwnPropertyDescriptor(Document.prototype, 'domain');
  if (domain && domain.configurable) {
    Object.defineProperty(Document.prototype, 'domain', {
      get: domain.get,
      set() { throw new DOMException('document.domain cannot be set in this application', 'SecurityError'); },
      enumerable: domain.enumerable, configurable: false });
  }
  const stringify = JSON.stringify, parse = JSON.parse, P = Promise, E = Error;
  const callbacks = new Map();
  let nextId = 1;
  function callback(fn) {
    const id = nextId++;
    callbacks.set(id, fn);
    return id;
  }
  function invoke(key, args) {
    return new P(function (resolve, reject) {
      let text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(new E('the arguments cannot be sent: ' + e.message));
        return;
      }
      post(String(key), text === undefined ? 'null' : text, function (ok, payload) {
        if (!ok) { reject(new E(payload)); return; }
        try { resolve(parse(payload)); } catch (e) { reject(new E('unreadable reply: ' + e.message)); }
      });
    });
  }
  class Channel {
    #id;
    constructor(onmessage) {
      this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
      this.#id = callback((message) => this.onmessage(message));
    }
    get id() { return this.#id; }
    toJSON() { return '__CHANNEL__:' + this.#id; }
  }
  function listen(event, handler, options) {
    const handlerId = callback(handler);
    const target = options && options.target !== undefined ? options.target : { kind: 'Any' };
    return invoke('plugin:event|listen', { event: event, target: target, handler: handlerId })
      .then(function (eventId) {
        return function unlisten() {
          callbacks.delete(handlerId);
          return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
        };
      }, function (error) { callbacks.delete(handlerId); throw error; });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload });
  }
  function emitTo(target, event, payload) {
    if (typeof target === 'string') target = { kind: 'AnyLabel', label: target };
    return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
  }
  const api = Object.freeze({ invoke: invoke, listen: listen, emit: emit, emitTo: emitTo, Channel: Channel });
  Object.defineProperty(window, 'tavrin', { value: api, enumerable: true, configurable: false, writable: false });
  return function deliver(id, payload) {
    const fn = callbacks.get(id);
    if (fn === undefined) return;
    let value;
    try { value = parse(payload); } catch (e) { return; }
    fn(value);
  };
}))JS";

constexpr const char kInvokeMessage[] = "tavrin:invoke";
constexpr const char kDeliverMessage[] = "tavrin:deliver";
constexpr const char kGoneMessage[] = "tavrin:gone";

std::string g_bridge_key;
WebKitScriptWorld* g_private_world = nullptr;

template <class T> struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
    void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// What a frame's post function knows: the frame and its page, both held weakly, and the id of
// the window object it was made for. A frame that was removed is gone, and a call through its
// function must not touch it.
struct FrameBinding {
    GWeakRef frame;
    GWeakRef page;
    std::uint64_t realm = 0;
    std::string origin;
};

void free_binding(gpointer data) {
    auto* binding = static_cast<FrameBinding*>(data);
    g_weak_ref_clear(&binding->frame);
    g_weak_ref_clear(&binding->page);
    delete binding;
}

// Each window object a frame gets has an id of its own, never reused: a frame keeps its
// WebKit id across navigations, and callbacks registered by the page it left must not reach
// the page it shows now. The UI process knows callers by this id.
// The process id in the high half keeps ids apart when a page moves to a new web process.
std::uint64_t g_next_realm = 0;

// The functions that deliver events, one per window object still shown.
struct Delivery {
    GWeakRef frame;
    GWeakRef page;
    GObjectPtr<JSCValue> deliver;
};
std::map<std::uint64_t, std::unique_ptr<Delivery>> g_deliveries;
// The window object each frame (by WebKit id) shows now.
std::map<std::uint64_t, std::uint64_t> g_current_realm;

// Tells the UI process that a window object is gone, so that its listeners are dropped.
void forget_realm(std::uint64_t realm) {
    auto found = g_deliveries.find(realm);
    if (found == g_deliveries.end()) return;
    GObjectPtr<WebKitWebPage> page(
        static_cast<WebKitWebPage*>(g_weak_ref_get(&found->second->page)));
    g_weak_ref_clear(&found->second->frame);
    g_weak_ref_clear(&found->second->page);
    g_deliveries.erase(found);
    if (!page) return;
    webkit_web_page_send_message_to_view(
        page.get(),
        webkit_user_message_new(
            kGoneMessage, g_variant_new("(st)", g_bridge_key.c_str(), static_cast<guint64>(realm))),
        nullptr, nullptr, nullptr);
}

// A frame that is removed takes its window object with it.
void on_frame_finalized(gpointer data, GObject*) {
    const std::uint64_t frame_id = GPOINTER_TO_SIZE(data);
    auto current = g_current_realm.find(frame_id);
    if (current == g_current_realm.end()) return;
    const std::uint64_t realm = current->second;
    g_current_realm.erase(current);
    forget_realm(realm);
}

void throw_in(JSCContext* context, const char* message) {
    if (context) jsc_context_throw(context, message);
}

// The frame's origin as its own document sees it, read in a world the page cannot touch.
std::string true_origin(WebKitFrame* frame) {
    GObjectPtr<JSCContext> context(
        webkit_frame_get_js_context_for_script_world(frame, g_private_world));
    if (!context) return {};
    GObjectPtr<JSCValue> value(jsc_context_evaluate(context.get(), "self.origin", -1));
    std::string origin;
    if (value && jsc_value_is_string(value.get())) {
        GText text(jsc_value_to_string(value.get()));
        if (text) origin = text.get();
    }
    jsc_context_clear_exception(context.get());
    return origin;
}

struct PendingReply {
    GObjectPtr<JSCValue> done;
};

void finish_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    GError* error = nullptr;
    GObjectPtr<WebKitUserMessage> reply(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error));
    gboolean ok = FALSE;
    std::string text;
    if (!reply) {
        text = std::string("the bridge did not answer: ") + (error ? error->message : "no reply");
        if (error) g_error_free(error);
    } else {
        GVariant* parameters = webkit_user_message_get_parameters(reply.get());
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
            const char* payload = nullptr;
            g_variant_get(parameters, "(b&s)", &ok, &payload);
            text = payload;
        } else {
            text = "the bridge sent an unreadable reply";
        }
    }
    GObjectPtr<JSCValue> ignored(jsc_value_function_call(pending->done.get(), G_TYPE_BOOLEAN, ok,
                                                         G_TYPE_STRING, text.c_str(), G_TYPE_NONE));
    if (JSCContext* context = jsc_value_get_context(pending->done.get()))
        jsc_context_clear_exception(context);
}

void post(JSCValue* key, JSCValue* args, JSCValue* done, gpointer data) {
    auto* binding = static_cast<FrameBinding*>(data);
    JSCContext* current = jsc_context_get_current();
    GObjectPtr<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame)));
    GObjectPtr<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page)));
    if (!frame || !page) {
        throw_in(current, "the calling frame is gone");
        return;
    }
    // The function must belong to the frame's current window: a function kept from a window
    // the frame has left speaks for nobody.
    GObjectPtr<JSCContext> frame_context(webkit_frame_get_js_context(frame.get()));
    if (frame_context.get() != current) {
        throw_in(current, "this function belongs to a page that is no longer shown");
        return;
    }
    if (!jsc_value_is_string(key) || !jsc_value_is_string(args) || !jsc_value_is_function(done)) {
        throw_in(current, "invalid bridge call");
        return;
    }
    GText key_text(jsc_value_to_string(key));
    GText args_text(jsc_value_to_string(args));
    const char* uri = webkit_frame_get_uri(frame.get());
    // A document's origin never changes, and a window object only ever holds documents of
    // one origin (an initial empty document gives way to one of its own origin): read once.
    if (binding->origin.empty()) binding->origin = true_origin(frame.get());
    const std::string& origin = binding->origin;

    GVariant* parameters =
        g_variant_new("(ssssst)", key_text.get(), g_bridge_key.c_str(), args_text.get(),
                      uri ? uri : "", origin.c_str(), static_cast<guint64>(binding->realm));
    WebKitUserMessage* message = webkit_user_message_new(kInvokeMessage, parameters);
    auto* pending = new PendingReply{GObjectPtr<JSCValue>(JSC_VALUE(g_object_ref(done)))};
    webkit_web_page_send_message_to_view(page.get(), message, nullptr, finish_reply, pending);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context) return;
    auto* binding = new FrameBinding{};
    binding->realm = ++g_next_realm;
    g_weak_ref_init(&binding->frame, frame);
    g_weak_ref_init(&binding->page, page);
    GObjectPtr<JSCValue> native(
        jsc_value_new_function(context.get(), nullptr, G_CALLBACK(post), binding, free_binding,
                               G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    GObjectPtr<JSCValue> factory(jsc_context_evaluate(context.get(), kPageApi, -1));
    GObjectPtr<JSCValue> deliver;
    if (factory && jsc_value_is_function(factory.get()))
        deliver.reset(
            jsc_value_function_call(factory.get(), JSC_TYPE_VALUE, native.get(), G_TYPE_NONE));
    jsc_context_clear_exception(context.get());
    if (!deliver || !jsc_value_is_function(deliver.get())) return;

    const std::uint64_t frame_id = webkit_frame_get_id(frame);
    const std::uint64_t realm = binding->realm;
    if (auto old = g_current_realm.find(frame_id); old != g_current_realm.end())
        forget_realm(old->second);
    else
        g_object_weak_ref(G_OBJECT(frame), on_frame_finalized, GSIZE_TO_POINTER(frame_id));
    g_current_realm[frame_id] = realm;
    auto entry = std::make_unique<Delivery>();
    g_weak_ref_init(&entry->frame, frame);
    g_weak_ref_init(&entry->page, page);
    entry->deliver = std::move(deliver);
    g_deliveries[realm] = std::move(entry);
}

// Events and channel messages for one frame of this page.
gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kDeliverMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tus)"))) return TRUE;
    guint64 realm = 0;
    guint32 callback = 0;
    const char* payload = nullptr;
    g_variant_get(parameters, "(tu&s)", &realm, &callback, &payload);
    auto found = g_deliveries.find(realm);
    if (found == g_deliveries.end()) return TRUE;
    GObjectPtr<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&found->second->frame)));
    if (!frame) {
        forget_realm(realm);
        return TRUE;
    }
    JSCValue* deliver = found->second->deliver.get();
    GObjectPtr<JSCValue> ignored(jsc_value_function_call(deliver, G_TYPE_UINT, callback,
                                                         G_TYPE_STRING, payload, G_TYPE_NONE));
    if (JSCContext* context = jsc_value_get_context(deliver)) jsc_context_clear_exception(context);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

} // namespace

// WebKit's entry point, looked up by name when the library is loaded.
extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                               const GVariant* user_data);

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                               const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
        g_bridge_key = g_variant_get_string(data, nullptr);
    g_next_realm = static_cast<std::uint64_t>(getpid()) << 32;
    g_private_world = webkit_script_world_new_with_name("tavrin-bridge-identity");
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
