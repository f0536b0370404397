// SPDX-License-Identifier: MIT
// The feedback window's module: a GTK 3 window whose whole content is a
// WebKitGTK web view. Loaded by the companion the first time the form is
// shown; it links GTK and WebKit and none of the companion's libraries.
// Every entry from the companion and every GLib callback catches what it
// throws: no exception crosses either boundary.

#include <gtk/gtk.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "feedback/feedback_ui.h"
#include "feedback/ui/display_socket.h"
#include "feedback/ui/native_parts.h"
#include "feedback/ui/sandbox_probe.h"
#include "feedback/ui/sealed_message.h"
#include "localization/gtk/gtk_view_toolkit.h"
#include "platform/glib_owned.h"
#include "platform/gobject_ptr.h"
#include "platform/scoped_fd.h"

namespace ost::feedback_ui {
namespace {

constexpr int kWidth = 740, kHeight = 680;
constexpr const char* kMessageName = "mirraneFeedback";

NavigationType TypeOf(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    default: return NavigationType::Other;
  }
}

// GTK's own texts (the file dialogs' labels, places, column heads and
// overwrite question; the web view's menu) in the UI language, wherever the
// system has GTK's translations for it. glibc follows LANGUAGE only when
// the messages' locale is not "C"; C.UTF-8 is always there and leaves the
// rest of the locale (numbers above all) as it is. Naming the default text
// domain again makes gettext forget what it looked up in the previous
// language (setting the same locale again does not).
void SpeakLanguage(const std::string& code) {
  setenv("LANGUAGE", MessageCatalogueLanguage(code).c_str(), 1);
  if (!setlocale(LC_MESSAGES, "C.UTF-8")) setlocale(LC_MESSAGES, "C.utf8");
  textdomain(textdomain(nullptr));
}

// Widgets made from now on (the web view's context menu, the file dialogs)
// are laid out in the UI language's direction.
void SetDirection(bool rightToLeft) {
  gtk_widget_set_default_direction(rightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
}

class FeedbackWindow final : public Window {
 public:
  FeedbackWindow(const WindowSetup& setup, WindowEvents* events)
      : setup_(setup), events_(events), dialogTexts_(setup.dialogs) {}
  ~FeedbackWindow() override = default;

  void build(SandboxProbe& sandbox);

  void show() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
  void close() override {
    if (gtk_widget_get_visible(window_)) hide();
  }
  bool isVisible() const override { return gtk_widget_get_visible(window_); }
  void evaluateScript(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  void chooseFiles(bool multiple, const std::vector<std::string>& extensions) override;
  void saveFile(const std::string& proposedName, std::string bytes) override;
  void openInBrowser(const std::string& uri) override {
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
  }
  views::ViewToolkit* viewToolkit() override { return &toolkit_; }
  void setTitle(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }
  void setLanguage(const std::string& code) override {
    const char* languages[] = {code.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(webkit_web_view_get_context(view_), languages);
    SpeakLanguage(code);
  }
  void setDialogTexts(const DialogTexts& texts) override {
    dialogTexts_ = texts;
    SetDirection(texts.rightToLeft);
  }

 private:
  void hide() {
    events_->windowClosing();
    gtk_widget_hide(window_);
  }
  // The user's close (×, Ctrl+W): the host may ask the page first and close
  // the window itself later.
  void requestClose() {
    if (gtk_widget_get_visible(window_) && events_->closeRequested()) close();
  }
  GObjectPtr<WebKitWebContext> makeContext(SandboxProbe& sandbox);
  void loadIndex();
  void installMenu();
  void paintBackgroundBeforeLoad();
  MainMenuSpec currentMenu() const;
  bool keepEditingItems(WebKitContextMenu* menu) const;
  GtkWidget* makeFileDialog(const std::string& title, GtkFileChooserAction action, const std::string& accept);

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self);
  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage*, gpointer self);
  static gboolean OnFileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer self);
  // Requests of the page the host does not answer: each is refused or
  // swallowed here, so that no dialog, panel or full-screen view appears
  // (WebKit's own handlers would show one; the print dialog even blocks
  // the page until someone dismisses it). An unanswered alert returns at
  // once, a confirmation reads false and a prompt null.
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }
  static gboolean OnPrint(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }
  static gboolean OnPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  static gboolean OnPermissionQuery(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
  }
  static gboolean OnColorChooser(WebKitWebView*, WebKitColorChooserRequest* request, gpointer) {
    webkit_color_chooser_request_cancel(request);
    return TRUE;
  }
  static gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  static gboolean OnNotification(WebKitWebView*, WebKitNotification*, gpointer) { return TRUE; }
  static gboolean OnEnterFullscreen(WebKitWebView*, gpointer) { return TRUE; }
  static gboolean OnKeyAfterPage(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer self);
  static void OnAction(GSimpleAction*, GVariant*, gpointer self);
  static void OnOpenResponse(GtkDialog*, gint response, gpointer self);
  static void OnSaveResponse(GtkDialog*, gint response, gpointer self);

  const WindowSetup setup_;
  WindowEvents* const events_;
  GtkWidget* window_ = nullptr;  // owned by GTK's list of toplevels, never destroyed
  WebKitWebView* view_ = nullptr;
  bool committed_ = false;   // the page in the current web process committed
  bool loadCommitted_ = false;  // the load under way committed
  bool loadFailed_ = false;     // ... and failed since
  GObjectPtr<GMenu> menu_;
  // The window and its menu as the language switch sees them.
  views::GtkViewToolkit toolkit_;
  GObjectPtr<WebKitFileChooserRequest> pendingFiles_;
  DialogTexts dialogTexts_;
  // The open file dialogs, toplevels owned by GTK until destroyed on their
  // response (or with the window).
  GtkWidget* openDialog_ = nullptr;
  GtkWidget* saveDialog_ = nullptr;
  std::string bytesToSave_;
};

template <typename F>
auto Guarded(F&& body, decltype(body()) fallback) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

GObjectPtr<WebKitWebContext> FeedbackWindow::makeContext(SandboxProbe& sandbox) {
  GObjectPtr<WebKitWebContext> owned(webkit_web_context_new());
  WebKitWebContext* context = owned.get();
  webkit_web_context_set_sandbox_enabled(context, sandbox.usable());
  webkit_web_context_set_web_extensions_directory(context, setup_.extensionFolder.c_str());
  // The sandboxed web process sees only what is added here: the extension,
  // and the page's own folder (read-only).
  webkit_web_context_add_path_to_sandbox(context, setup_.extensionFolder.c_str(), TRUE);
  webkit_web_context_add_path_to_sandbox(context, setup_.folderPath.c_str(), TRUE);
  // The Wayland display, when WebKit's own binding misses it.
  if (auto socket = DisplaySocketForSandbox(g_getenv("WAYLAND_DISPLAY")))
    webkit_web_context_add_path_to_sandbox(context, socket->c_str(), FALSE);
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_new_string(setup_.folderPath.c_str()));
  const char* languages[] = {setup_.languageCode.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return owned;
}

void FeedbackWindow::build(SandboxProbe& sandbox) {
  GObjectPtr<WebKitWebContext> context = makeContext(sandbox);
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  Owned<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(setup_.contextScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_fullscreen(settings.get(), FALSE);
  // No inspector, not even on request from the page's context menu.
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                       content.get(), "settings", settings.get(), nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(OnFileChooser), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(view_, "print", G_CALLBACK(OnPrint), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(OnPermission), this);
  g_signal_connect(view_, "query-permission-state", G_CALLBACK(OnPermissionQuery), this);
  g_signal_connect(view_, "run-color-chooser", G_CALLBACK(OnColorChooser), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(OnAuthenticate), this);
  g_signal_connect(view_, "show-notification", G_CALLBACK(OnNotification), this);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(OnEnterFullscreen), this);
  g_signal_connect_after(view_, "key-press-event", G_CALLBACK(OnKeyAfterPage), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  paintBackgroundBeforeLoad();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), setup_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  installMenu();

  loadIndex();
}

// Until the page paints, the view shows its own background: the page's
// colour for the appearance WebKit will pick, so that a dark form does not
// flash white while it loads.
void FeedbackWindow::paintBackgroundBeforeLoad() {
  gboolean prefersDark = FALSE;
  char* themeName = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefersDark, "gtk-theme-name",
               &themeName, nullptr);
  GCharsPtr theme(themeName);
  GdkRGBA colour{};
  if (gdk_rgba_parse(&colour, PageBackground(PrefersDarkAppearance(prefersDark, theme ? theme.get() : ""))))
    webkit_web_view_set_background_color(view_, &colour);
}

void FeedbackWindow::loadIndex() {
  GCharsPtr uri(g_filename_to_uri(setup_.indexPath.c_str(), nullptr, nullptr));
  if (uri) webkit_web_view_load_uri(view_, uri.get());
}

// The main menu as a menu model with window actions. Close has its
// accelerator on the window; WebKit handles Ctrl+X/C/V/A itself; Ctrl+Z
// reaches the page first and runs WebKit's undo only when the page left it.
void FeedbackWindow::installMenu() {
  GObjectPtr<GSimpleActionGroup> group(g_simple_action_group_new());
  menu_.reset(g_menu_new());
  auto addSection = [&](const std::vector<MenuItemSpec>& items, GMenu* into) {
    for (const auto& item : items) {
      std::string action = item.action;
      std::string bare = action.substr(action.find('.') + 1);
      GObjectPtr<GSimpleAction> simple(g_simple_action_new(bare.c_str(), nullptr));
      g_signal_connect(simple.get(), "activate", G_CALLBACK(OnAction), this);
      g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(simple.get()));
      GObjectPtr<GMenuItem> entry(g_menu_item_new(item.title.c_str(), action.c_str()));
      g_menu_item_set_attribute(entry.get(), "accel", "s", item.accelerator);
      if (item.source) views::RecordMenuItemSource(entry.get(), item.source);
      g_menu_append_item(into, entry.get());
    }
  };
  GObjectPtr<GMenu> application(g_menu_new());
  addSection(setup_.menu.application, application.get());
  g_menu_append_submenu(menu_.get(), nullptr, G_MENU_MODEL(application.get()));
  GObjectPtr<GMenu> edit(g_menu_new());
  addSection(setup_.menu.edit, edit.get());
  GObjectPtr<GMenuItem> editEntry(g_menu_item_new_submenu(setup_.menu.editTitle.c_str(), G_MENU_MODEL(edit.get())));
  if (setup_.menu.editSource) views::RecordMenuItemSource(editEntry.get(), setup_.menu.editSource);
  g_menu_append_item(menu_.get(), editEntry.get());
  gtk_widget_insert_action_group(window_, "win", G_ACTION_GROUP(group.get()));
  toolkit_.SetMainMenu(G_MENU_MODEL(menu_.get()));

  GObjectPtr<GtkAccelGroup> accelerators(gtk_accel_group_new());
  for (const auto& item : setup_.menu.application) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(item.accelerator, &key, &modifiers);
    if (!key) continue;
    GClosure* closure = g_cclosure_new_swap(G_CALLBACK(+[](gpointer self) -> gboolean {
                                              return Guarded([&] { static_cast<FeedbackWindow*>(self)->requestClose(); return TRUE; }, TRUE);
                                            }),
                                            this, nullptr);
    gtk_accel_group_connect(accelerators.get(), key, modifiers, GTK_ACCEL_VISIBLE, closure);
  }
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators.get());
}

void FeedbackWindow::OnAction(GSimpleAction* action, GVariant*, gpointer self) {
  Guarded(
      [&] {
        auto* window = static_cast<FeedbackWindow*>(self);
        std::string name = g_action_get_name(G_ACTION(action));
        if (name == "close") window->requestClose();
        else if (name == "undo") webkit_web_view_execute_editing_command(window->view_, WEBKIT_EDITING_COMMAND_UNDO);
        else if (name == "cut") webkit_web_view_execute_editing_command(window->view_, WEBKIT_EDITING_COMMAND_CUT);
        else if (name == "copy") webkit_web_view_execute_editing_command(window->view_, WEBKIT_EDITING_COMMAND_COPY);
        else if (name == "paste") webkit_web_view_execute_editing_command(window->view_, WEBKIT_EDITING_COMMAND_PASTE);
        else if (name == "select-all")
          webkit_web_view_execute_editing_command(window->view_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        return 0;
      },
      0);
}

gboolean FeedbackWindow::OnKeyAfterPage(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Runs only for keys the page did not handle.
  bool undo = (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK &&
              gdk_keyval_to_lower(event->keyval) == GDK_KEY_z;
  if (!undo) return FALSE;
  webkit_web_view_execute_editing_command(static_cast<FeedbackWindow*>(self)->view_, WEBKIT_EDITING_COMMAND_UNDO);
  return TRUE;
}

// The Edit menu as it reads now: the language switch rewords the window's
// menu model, so its labels are in the current UI language.
MainMenuSpec FeedbackWindow::currentMenu() const {
  MainMenuSpec menu = setup_.menu;
  GMenuModel* top = G_MENU_MODEL(menu_.get());
  for (int i = 0; top && i < g_menu_model_get_n_items(top); i++) {
    GObjectPtr<GMenuModel> section(g_menu_model_get_item_link(top, i, G_MENU_LINK_SUBMENU));
    for (int j = 0; section && j < g_menu_model_get_n_items(section.get()); j++) {
      char* rawAction = nullptr;
      char* rawLabel = nullptr;
      g_menu_model_get_item_attribute(section.get(), j, G_MENU_ATTRIBUTE_ACTION, "s", &rawAction);
      g_menu_model_get_item_attribute(section.get(), j, G_MENU_ATTRIBUTE_LABEL, "s", &rawLabel);
      GCharsPtr action(rawAction), label(rawLabel);
      if (!action || !label) continue;
      for (auto& item : menu.edit)
        if (g_strcmp0(item.action, action.get()) == 0) item.title = label.get();
    }
  }
  return menu;
}

ContextCommand CommandOf(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return ContextCommand::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return ContextCommand::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return ContextCommand::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return ContextCommand::SelectAll;
    default: return ContextCommand::Other;
  }
}

// Leaves in the web view's menu only its editing items, titled in the UI
// language; whether anything is left to show.
bool FeedbackWindow::keepEditingItems(WebKitContextMenu* menu) const {
  MainMenuSpec current = currentMenu();
  std::vector<std::pair<WebKitContextMenuAction, std::string>> kept;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(entry->data));
    if (auto title = ContextMenuTitle(CommandOf(action), current)) kept.emplace_back(action, *title);
  }
  webkit_context_menu_remove_all(menu);
  for (const auto& [action, title] : kept)
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(action, title.c_str()));
  return !kept.empty();
}

gboolean FeedbackWindow::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                       gpointer self) {
  // TRUE shows no menu at all.
  return Guarded([&] { return static_cast<FeedbackWindow*>(self)->keepEditingItems(menu) ? FALSE : TRUE; }, TRUE);
}

gboolean FeedbackWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  // Never hidden by GTK itself: the host decides when (delete-event).
  return Guarded([&] { static_cast<FeedbackWindow*>(self)->requestClose(); return TRUE; }, TRUE);
}

gboolean FeedbackWindow::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own handling
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  bool allowed = Guarded(
      [&] {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        NavigationRequest request;
        request.uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        request.type = TypeOf(webkit_navigation_action_get_navigation_type(action));
        return static_cast<FeedbackWindow*>(self)->events_->navigationAllowed(request);
      },
      false);
  if (allowed) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return TRUE;
}

// WebKit reports a load as finished after it failed as well; only a load
// that committed and did not fail afterwards is reported. A load whose
// request the extension refused does not fail: it finishes with an empty
// document (about:blank), which the host tells from the page by its URI.
void FeedbackWindow::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  Guarded(
      [&] {
        auto* window = static_cast<FeedbackWindow*>(self);
        if (event == WEBKIT_LOAD_STARTED) {
          window->loadCommitted_ = window->loadFailed_ = false;
        } else if (event == WEBKIT_LOAD_COMMITTED) {
          // A failure reported now belongs to a load this one replaced.
          window->loadCommitted_ = true;
          window->loadFailed_ = false;
          if (!window->committed_) {
            window->committed_ = true;
            window->events_->firstCommitted();
          }
        } else if (event == WEBKIT_LOAD_FINISHED && window->loadCommitted_ && !window->loadFailed_) {
          const char* uri = webkit_web_view_get_uri(window->view_);
          window->events_->pageFinishedLoading(uri ? uri : "");
        }
        return 0;
      },
      0);
}

// A failed load is not reported and shows no error page (WebKit's own
// handler would load one, which would then count as a finished page).
gboolean FeedbackWindow::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) {
  static_cast<FeedbackWindow*>(self)->loadFailed_ = true;
  return TRUE;
}

// The web process ended (it crashed, ran out of memory or was killed): the
// view shows a frozen picture and runs nothing until a new load. The host
// forgets the page and says whether to load it again, which starts a new
// web process; the kind not yet announced waits for the new page.
void FeedbackWindow::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  Guarded(
      [&] {
        auto* window = static_cast<FeedbackWindow*>(self);
        window->committed_ = window->loadCommitted_ = window->loadFailed_ = false;
        if (window->events_->webProcessEnded()) window->loadIndex();
        return 0;
      },
      0);
}

gboolean FeedbackWindow::OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (g_strcmp0(webkit_user_message_get_name(message), kMessageName) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters) return TRUE;
  Guarded(
      [&] {
        const char* json = nullptr;
        gboolean mainFrame = FALSE;
        const char* uri = nullptr;
        std::optional<SealedMessage> sealed;
        size_t length = 0;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbs)"))) {
          // The strings stay inside the message: the text is not copied here.
          g_variant_get(parameters, "(&sb&s)", &json, &mainFrame, &uri);
          GVariantPtr text(g_variant_get_child_value(parameters, 0));
          g_variant_get_string(text.get(), &length);
          if (length > kLargestMessageText) return 0;
        } else if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(hbs)"))) {
          // A large message: its text is in a sealed memory file.
          gint32 handle = -1;
          g_variant_get(parameters, "(hb&s)", &handle, &mainFrame, &uri);
          GUnixFDList* files = webkit_user_message_get_fd_list(message);
          ScopedFd fd(files && handle >= 0 && handle < g_unix_fd_list_get_length(files)
                          ? g_unix_fd_list_get(files, handle, nullptr)
                          : -1);
          sealed = SealedMessage::Map(fd.get(), kLargestMessageText);
          if (!sealed) return 0;
        } else {
          return 0;
        }
        ScriptMessage script{sealed ? sealed->text() : std::string_view(json, length), mainFrame != FALSE, uri};
        static_cast<FeedbackWindow*>(self)->events_->scriptMessageReceived(script);
        return 0;
      },
      0);
  return TRUE;
}

gboolean FeedbackWindow::OnFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
  auto* window = static_cast<FeedbackWindow*>(self);
  if (window->pendingFiles_) webkit_file_chooser_request_cancel(window->pendingFiles_.get());
  window->pendingFiles_.reset(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)));
  Guarded([&] { window->events_->fileChooserRequested(webkit_file_chooser_request_get_select_multiple(request)); return 0; }, 0);
  // Not answered by the host: nothing may be picked.
  if (window->pendingFiles_ && !window->openDialog_) {
    webkit_file_chooser_request_cancel(window->pendingFiles_.get());
    window->pendingFiles_.reset();
  }
  return TRUE;
}

void SetDirectionWithin(GtkWidget* widget, gpointer direction) {
  gtk_widget_set_direction(widget, static_cast<GtkTextDirection>(GPOINTER_TO_INT(direction)));
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), SetDirectionWithin, direction);
}

// A file dialog over the form: titled for what it does, its buttons and
// direction in the UI language, no larger than the form's window.
GtkWidget* FeedbackWindow::makeFileDialog(const std::string& title, GtkFileChooserAction action,
                                          const std::string& accept) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(window_), action,
                                                  dialogTexts_.cancel.empty() ? "_Cancel" : dialogTexts_.cancel.c_str(),
                                                  GTK_RESPONSE_CANCEL, accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The labels' sources, so that a language switch while the dialog is open
  // words them again from what they are rather than from what they read.
  const std::string& acceptSource =
      action == GTK_FILE_CHOOSER_ACTION_SAVE ? dialogTexts_.saveSource : dialogTexts_.openSource;
  const std::pair<GtkResponseType, const std::string*> sources[] = {{GTK_RESPONSE_CANCEL, &dialogTexts_.cancelSource},
                                                                     {GTK_RESPONSE_ACCEPT, &acceptSource}};
  for (const auto& [response, source] : sources)
    if (!source->empty())
      views::RecordTitleSource(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response), *source);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkTextDirection direction = dialogTexts_.rightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR;
  SetDirectionWithin(dialog, GINT_TO_POINTER(direction));
  int width = kWidth, height = kHeight;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  Size size = DialogSize({kWidth - 60, kHeight - 60}, {width, height});
  gtk_window_set_default_size(GTK_WINDOW(dialog), size.width, size.height);
  GdkGeometry limit{};
  limit.max_width = width;
  limit.max_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(dialog), nullptr, &limit, GDK_HINT_MAX_SIZE);
  return dialog;
}

void FeedbackWindow::chooseFiles(bool multiple, const std::vector<std::string>& extensions) {
  if (!pendingFiles_ || openDialog_) return;
  openDialog_ = makeFileDialog(multiple ? dialogTexts_.addImages : dialogTexts_.addVideo, GTK_FILE_CHOOSER_ACTION_OPEN,
                               dialogTexts_.open.empty() ? "_Open" : dialogTexts_.open);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(openDialog_);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  GtkFileFilter* filter = gtk_file_filter_new();
  std::string name;
  for (const auto& extension : extensions) {
    std::string upper(extension);
    for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
    gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    name += (name.empty() ? "*." : " *.") + extension;
  }
  gtk_file_filter_set_name(filter, name.c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  g_signal_connect(openDialog_, "response", G_CALLBACK(OnOpenResponse), this);
  gtk_widget_show(openDialog_);
}

void FeedbackWindow::OnOpenResponse(GtkDialog* dialog, gint response, gpointer self) {
  auto* window = static_cast<FeedbackWindow*>(self);
  GObjectPtr<WebKitFileChooserRequest> request = std::move(window->pendingFiles_);
  if (request && response == GTK_RESPONSE_ACCEPT) {
    // The names move from the list into the array, which frees them.
    Owned<GSList, g_slist_free> files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    GPtrArrayPtr names(g_ptr_array_new_with_free_func(g_free));
    for (GSList* file = files.get(); file; file = file->next) g_ptr_array_add(names.get(), file->data);
    g_ptr_array_add(names.get(), nullptr);
    webkit_file_chooser_request_select_files(request.get(), reinterpret_cast<const char* const*>(names->pdata));
  } else if (request) {
    webkit_file_chooser_request_cancel(request.get());
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  window->openDialog_ = nullptr;
}

void FeedbackWindow::saveFile(const std::string& proposedName, std::string bytes) {
  if (saveDialog_) return;  // one dialog at a time
  bytesToSave_ = std::move(bytes);
  saveDialog_ = makeFileDialog(dialogTexts_.saveReceipt, GTK_FILE_CHOOSER_ACTION_SAVE,
                               dialogTexts_.save.empty() ? "_Save" : dialogTexts_.save);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(saveDialog_), proposedName.c_str());
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(saveDialog_), TRUE);
  g_signal_connect(saveDialog_, "response", G_CALLBACK(OnSaveResponse), this);
  gtk_widget_show(saveDialog_);
}

void FeedbackWindow::OnSaveResponse(GtkDialog* dialog, gint response, gpointer self) {
  auto* window = static_cast<FeedbackWindow*>(self);
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharsPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // Through a temporary file renamed over the target.
    if (path)
      g_file_set_contents(path.get(), window->bytesToSave_.data(), static_cast<gssize>(window->bytesToSave_.size()),
                          nullptr);
  }
  window->bytesToSave_.clear();
  window->bytesToSave_.shrink_to_fit();
  gtk_widget_destroy(GTK_WIDGET(dialog));
  window->saveDialog_ = nullptr;
}

}  // namespace
}  // namespace ost::feedback_ui

extern "C" __attribute__((visibility("default"))) ost::feedback_ui::Window* OstCreateFeedbackWindow(
    const ost::feedback_ui::WindowSetup& setup, ost::feedback_ui::WindowEvents* events) {
  try {
    // The sandbox probe runs while the toolkit starts.
    ost::feedback_ui::SandboxProbe sandbox;
    // The window's identity: its X11 class and Wayland app id are the name
    // of the installed desktop entry, which gives it its name and icon.
    g_set_prgname(OSTRELLE_APPLICATION_ID);
    // The companion's locale stays as it is (its property-list reading
    // depends on it) but for the messages' language; no display means no
    // window, and a later show tries again.
    ost::feedback_ui::SpeakLanguage(setup.languageCode);
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    // After the toolkit's start, which makes the class from the program's
    // name with its first letter in upper case.
    gdk_set_program_class(OSTRELLE_APPLICATION_ID);
    gtk_window_set_default_icon_name(OSTRELLE_APPLICATION_ID);
    ost::feedback_ui::SetDirection(setup.dialogs.rightToLeft);
    auto window = std::make_unique<ost::feedback_ui::FeedbackWindow>(setup, events);
    window->build(sandbox);
    return window.release();
  } catch (...) {
    return nullptr;
  }
}
