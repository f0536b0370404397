// SPDX-License-Identifier: MIT
#include "tests/feedback/page/page_harness.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/glib_owned.h"
#include "platform/gobject_ptr.h"
#include "tests/support/wait.h"

namespace ost::page_test {

namespace {

using ScriptPtr = Owned<WebKitUserScript, webkit_user_script_unref>;

using test::RunLoopUntil;

// Turns a script result into JSON by having JavaScriptCore serialise it and parsing that text
// without exceptions. A missing value, undefined, or a value JavaScriptCore cannot serialise
// becomes JSON null, and text that fails to parse becomes a discarded value.
json ValueToJson(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return nullptr;
  GCharsPtr text(jsc_value_to_json(value, 0));
  if (!text) return nullptr;
  return json::parse(text.get(), nullptr, false);
}

}  // namespace

std::string FeedbackFolder() { return OSTRELLE_TEST_FEEDBACK_DIR; }

// Compact JSON with no indent and no ASCII escaping; invalid UTF-8 is replaced rather than thrown
// on. The text doubles as a JavaScript literal spliced into scripts, so "a'b" becomes "\"a'b\""
// and needs no further quoting.
std::string Js(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The window owns the view once the view is added to it, so neither is held by a smart pointer and
// the destructor destroys only the window. `loaded` is cleared by Load and set by OnLoadChanged.
struct PageHarness::Impl {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> manager;
  bool loaded = false;
};

// GLib signal handlers whose user data is the PageHarness; they read and update its message list,
// fetch handler and chooser state.
struct HarnessCallbacks {
  // Every message is recorded, even one that is not an object. Only a fetch action is answered,
  // and only when a handler is set, it returns a reply and the message carries a numeric id;
  // otherwise the page's request stays pending.
  static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<PageHarness*>(data);
    json message = ValueToJson(webkit_javascript_result_get_js_value(result));
    self->messages_.push_back(message);
    if (!message.is_object() || message.value("action", "") != "fetch" || !self->fetchHandler_) return;
    auto reply = self->fetchHandler_(message);
    if (!reply || !message["id"].is_number()) return;
    self->Resolve(message["id"].get<long long>(), reply->status, reply->body);
  }

  // Only the finished event counts, so Load does not return on a committed but unfinished load.
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<PageHarness*>(data)->impl_->loaded = true;
  }

  // Returning TRUE in both branches keeps WebKit from opening its own dialog. With no files queued
  // the request is cancelled and the page sees no change event. Queued files serve one chooser
  // only, because they are cleared after use.
  static gboolean OnFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<PageHarness*>(data);
    self->chooserCount_++;
    self->lastChooserMultiple_ = webkit_file_chooser_request_get_select_multiple(request);
    if (self->chooserFiles_.empty()) {
      webkit_file_chooser_request_cancel(request);
      return TRUE;
    }
    std::vector<const char*> paths;
    for (const auto& path : self->chooserFiles_) paths.push_back(path.c_str());
    // WebKit expects a null-terminated array of paths.
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, paths.data());
    self->chooserFiles_.clear();
    return TRUE;
  }
};

// The appearance is set before the view exists, and the context's preferred languages come from
// `options.language`, so the page starts in that language.
PageHarness::PageHarness(PageOptions options) : impl_(new Impl) {
  SetAppearance(options.appearance);
  impl_->context.reset(webkit_web_context_new());
  const char* languages[] = {options.language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(impl_->context.get(), languages);

  impl_->manager.reset(webkit_user_content_manager_new());
  // Injected at document start in the top frame, so the context, the optional announcement and the
  // raw start script all exist before the page's own scripts run.
  std::string contextScript = "window.mirraneNativeContext=" + Js(options.context) + ";";
  if (!options.announcement.is_null()) contextScript += "window.mirraneNativeAnnouncement=" + Js(options.announcement) + ";";
  contextScript += options.startScript;
  ScriptPtr script(webkit_user_script_new(contextScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  // The manager keeps its own reference; ScriptPtr releases only the one created here.
  webkit_user_content_manager_add_script(impl_->manager.get(), script.get());
  // A record of content security policy refusals, for the tests to read.
  ScriptPtr csp(webkit_user_script_new(
      "window.__cspViolations=[];document.addEventListener('securitypolicyviolation',"
      "function(e){window.__cspViolations.push(e.violatedDirective+' '+e.blockedURI);});",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(impl_->manager.get(), csp.get());
  // The handler is connected before the message handler is registered, so no message the page
  // posts goes unseen; the signal detail must match the registered name.
  g_signal_connect(impl_->manager.get(), "script-message-received::mirraneFeedback",
                   G_CALLBACK(HarnessCallbacks::OnMessage), this);
  webkit_user_content_manager_register_script_message_handler(impl_->manager.get(), "mirraneFeedback");

  // The context and content manager are passed as construction properties, which ties the view to
  // this harness's own context and scripts.
  impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context.get(),
                                             "user-content-manager", impl_->manager.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Setting OSTRELLE_PAGE_CONSOLE copies the page's console output to stdout.
  if (g_getenv("OSTRELLE_PAGE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(impl_->view, "load-changed", G_CALLBACK(HarnessCallbacks::OnLoadChanged), this);
  g_signal_connect(impl_->view, "run-file-chooser", G_CALLBACK(HarnessCallbacks::OnFileChooser), this);

  // The window is shown at a fixed size so the page lays out and reports itself visible; tests
  // that measure heights depend on this size.
  impl_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(impl_->window), 740, 680);
  gtk_container_add(GTK_CONTAINER(impl_->window), GTK_WIDGET(impl_->view));
  gtk_widget_show_all(impl_->window);
}

// Handlers are disconnected first so no late signal reaches a harness being destroyed; destroying
// the window also destroys the view it contains.
PageHarness::~PageHarness() {
  g_signal_handlers_disconnect_by_data(impl_->manager.get(), this);
  g_signal_handlers_disconnect_by_data(impl_->view, this);
  gtk_widget_destroy(impl_->window);
  delete impl_;
}

void PageHarness::SetAppearance(Appearance appearance) {
  // This is the process-wide GTK setting, so it affects every view, not just this one.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", appearance == Appearance::Dark, nullptr);
}

bool PageHarness::HideWindow(std::chrono::milliseconds timeout) {
  gtk_widget_hide(impl_->window);
  return WaitFor("document.visibilityState === 'hidden'", timeout);
}

bool PageHarness::ShowWindow(std::chrono::milliseconds timeout) {
  gtk_widget_show_all(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
  return WaitFor("document.visibilityState === 'visible'", timeout);
}

bool PageHarness::Load(std::chrono::milliseconds timeout) {
  std::string uri = "file://" + FeedbackFolder() + "/index.html";
  // Cleared first so an earlier load cannot satisfy the wait; the second wait also requires the
  // document's readyState to be complete.
  impl_->loaded = false;
  webkit_web_view_load_uri(impl_->view, uri.c_str());
  return RunLoopUntil([this] { return impl_->loaded; }, timeout) && WaitFor("document.readyState === 'complete'", timeout);
}

json PageHarness::Eval(const std::string& script, std::chrono::milliseconds timeout) {
  struct Call {
    bool done = false;
    json result;
  };
  // The Call is shared with a heap-held pointer given to the callback, so a callback that arrives
  // after a timeout still writes into a live Call and frees the holder itself.
  auto call = std::make_shared<Call>();
  auto* holder = new std::shared_ptr<Call>(call);
  webkit_web_view_evaluate_javascript(
      impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Call>> owned(static_cast<std::shared_ptr<Call>*>(data));
        GError* failure = nullptr;
        GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &failure));
        GErrorPtr error(failure);
        // A script error comes back as {"error": message}, so a caller comparing the result with
        // true sees false.
        if (error) (*owned)->result = {{"error", error->message}};
        else (*owned)->result = ValueToJson(value.get());
        (*owned)->done = true;
      },
      holder);
  // Spinning the main loop here also delivers page messages and fetch replies while the test
  // waits.
  if (!RunLoopUntil([&] { return call->done; }, timeout)) return {{"error", "timeout"}};
  return call->result;
}

// Polls every 20 ms and always evaluates at least once, even with a zero timeout. A script error
// counts as not yet true, and since each Eval can take the whole timeout, the total wait can
// exceed it.
bool PageHarness::WaitFor(const std::string& expression, std::chrono::milliseconds timeout) {
  gint64 end = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  while (true) {
    if (Eval("!!(" + expression + ")", timeout) == json(true)) return true;
    if (g_get_monotonic_time() >= end) return false;
    Spin(20ms);
  }
}

// Counts every message received so far, including those from before the call.
bool PageHarness::WaitForMessages(size_t count, std::chrono::milliseconds timeout) {
  return RunLoopUntil([&] { return messages_.size() >= count; }, timeout);
}

std::vector<json> PageHarness::MessagesWithAction(const std::string& action) const {
  std::vector<json> found;
  for (const auto& message : messages_) {
    if (message.is_object() && message.value("action", "") == action) found.push_back(message);
  }
  return found;
}

// Fire and forget: no callback is passed, so the result and any script error are dropped.
void PageHarness::Resolve(long long id, int status, const json& body) {
  std::string script = "mirraneNativeResolve(" + Js({{"id", id}, {"status", status}, {"body", body}}) + ")";
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageHarness::PressKey(unsigned keyval, unsigned modifiers) {
  // The key reaches the web process apart from the scripts the harness
  // evaluates, and later when the machine is busy: the page counts the key
  // releases it sees, and the press is over once the count has moved.
  json before = Eval(
      "(function(){if(window.harnessKeyUps===undefined){window.harnessKeyUps=0;"
      "window.addEventListener('keyup',function(){window.harnessKeyUps++;},true);}"
      "return window.harnessKeyUps;})()");
  GtkWidget* widget = GTK_WIDGET(impl_->view);
  gtk_window_present(GTK_WINDOW(impl_->window));
  gtk_widget_grab_focus(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  guint16 code = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries, &count);
  Owned<GdkKeymapKey, g_free> keys(entries);
  // The hardware keycode is the first keymap entry for the key value; it stays 0 when the keymap
  // has none.
  if (keys && count > 0) code = static_cast<guint16>(keys.get()[0].keycode);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    Owned<GdkEvent, gdk_event_free> owned(gdk_event_new(type));
    GdkEvent* event = owned.get();
    // The event keeps its own reference to the window, which gdk_event_free releases.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, keyboard);
    // A press and then a release are dispatched through GTK, as if they came from the seat's
    // keyboard.
    gtk_main_do_event(event);
  }
  // When the counter could not be read or no key release arrived within 2 s, a short spin stands
  // in for the wait.
  if (!before.is_number() || !WaitFor("window.harnessKeyUps > " + before.dump(), 2s)) Spin(30ms);
}

void PageHarness::Spin(std::chrono::milliseconds duration) {
  gint64 end = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  // The loop's own limit is one second past the deadline, so the spin cannot hang.
  RunLoopUntil([&] { return g_get_monotonic_time() >= end; }, duration + 1s);
}

bool PageHarness::Snapshot(const std::string& path, std::chrono::milliseconds timeout) {
  struct Shot {
    bool done = false;
    bool written = false;
    std::string path;
  };
  auto shot = std::make_shared<Shot>();
  shot->path = path;
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> owned(static_cast<std::shared_ptr<Shot>*>(data));
        // Errors are not collected; a missing surface just leaves `written` false.
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (surface) {
          (*owned)->written = cairo_surface_write_to_png(surface, (*owned)->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        (*owned)->done = true;
      },
      new std::shared_ptr<Shot>(shot));
  // False both on timeout and when the PNG could not be written.
  return RunLoopUntil([&] { return shot->done; }, timeout) && shot->written;
}

}  // namespace ost::page_test
