// SPDX-License-Identifier: MIT
// The floor of the feedback form's figures: the least a GTK 3 + WebKitGTK
// program does to show a page in the form's 740 × 680 window, with the web
// view settings of the companion's window module (feedback/ui/
// feedback_window.cpp: the same sandbox decision, cache model, preferred
// language and settings; the environment of feedback_form.cpp) and nothing
// else: no extension, no bridge, no menu.
//
// It starts idle, as the companion waits for its first "m", and reads
// single bytes on stdin:
//   m  show the window; the first one starts the toolkit, builds the window
//      and loads PAGE_FOLDER/index.html, as the companion's first show does
//   h  hide the window (the companion hides it when the page asks)
//   q  or the end of input: quit
// and writes one line on stdout for each of:
//   message <json>  what the page posted to "mirraneFeedback" (a text over
//                   1000 bytes as "message <size> bytes")
//   drawn <ms>      the page's Date.now() at the first frame after its load
//                   event, for pages that do not report themselves
//
// usage: form_floor PAGE_FOLDER [LANGUAGE]
//
// Built a second time as a module (libform_floor_window.so, with
// OSTRELLE_FORM_FLOOR_MODULE): the same window behind two entry points,
// which cold_show_floor loads on its first "m" the way the companion loads
// its window's module.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "feedback/ui/sandbox_probe.h"

namespace {

constexpr int kWidth = 740, kHeight = 680;

// Injected at document start: the moment the page has loaded and drawn its
// first frame since, in the page's own clock (the wall clock, which the
// bench reads too).
constexpr const char* kReporter =
    "addEventListener('load', function () {"
    "  requestAnimationFrame(function () { setTimeout(function () {"
    "    window.webkit.messageHandlers.formFloor.postMessage(String(Date.now()));"
    "  }, 0); });"
    "});";

struct Floor {
  std::string folder;
  std::string language = "en";
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string TextOf(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

// A fetch's body as it is (the bench page's steps are JSON texts), any
// other message as JSON.
void OnPageMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  std::string text;
  if (jsc_value_is_object(value)) {
    JSCValue* body = jsc_value_object_get_property(value, "body");
    if (jsc_value_is_string(body)) {
      char* raw = jsc_value_to_string(body);
      text = raw ? raw : "";
      g_free(raw);
    }
    g_object_unref(body);
  }
  if (text.empty()) text = TextOf(result);
  Say(text.size() > 1000 ? "message " + std::to_string(text.size()) + " bytes" : "message " + text);
}

void OnDrawn(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) { Say("drawn " + TextOf(result)); }

void Build(Floor& floor) {
  ost::feedback_ui::SandboxProbe sandbox;  // runs while the toolkit starts, as in the companion
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    Say("error no display");
    std::exit(1);
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, sandbox.usable());
  webkit_web_context_add_path_to_sandbox(context, floor.folder.c_str(), TRUE);
  const char* languages[] = {floor.language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kReporter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::mirraneFeedback", G_CALLBACK(OnPageMessage), nullptr);
  g_signal_connect(content, "script-message-received::formFloor", G_CALLBACK(OnDrawn), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "mirraneFeedback");
  webkit_user_content_manager_register_script_message_handler(content, "formFloor");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  floor.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  floor.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(floor.window), "form floor");
  gtk_window_set_default_size(GTK_WINDOW(floor.window), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(floor.window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(floor.window), GTK_WIDGET(floor.view));
  g_signal_connect(floor.window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

  char* uri = g_filename_to_uri((floor.folder + "/index.html").c_str(), nullptr, nullptr);
  webkit_web_view_load_uri(floor.view, uri);
  g_free(uri);
}

void Show(Floor& floor) {
  if (!floor.window) Build(floor);
  gtk_window_deiconify(GTK_WINDOW(floor.window));
  gtk_widget_show_all(floor.window);
  gtk_window_present(GTK_WINDOW(floor.window));
}

#ifndef OSTRELLE_FORM_FLOOR_MODULE
// One command byte; false to quit.
bool Obey(Floor& floor, char command) {
  if (command == 'm') Show(floor);
  else if (command == 'h' && floor.window) gtk_widget_hide(floor.window);
  else if (command == 'q') return false;
  return true;
}

gboolean OnInput(gint fd, GIOCondition, gpointer data) {
  char command = 0;
  if (read(fd, &command, 1) != 1 || !Obey(*static_cast<Floor*>(data), command)) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}
#endif

}  // namespace

#ifdef OSTRELLE_FORM_FLOOR_MODULE

// The module's entry points; the caller runs the default main context.
Floor& ModuleFloor() {
  static Floor floor;
  return floor;
}

extern "C" __attribute__((visibility("default"))) void FormFloorShow(const char* folder, const char* language) {
  Floor& floor = ModuleFloor();
  if (!floor.window) {
    floor.folder = folder;
    floor.language = language;
  }
  Show(floor);
}

extern "C" __attribute__((visibility("default"))) void FormFloorHide() {
  if (ModuleFloor().window) gtk_widget_hide(ModuleFloor().window);
}

#else

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PAGE_FOLDER [LANGUAGE]\n", argv[0]);
    return 2;
  }
  // The environment the companion gives its window's toolkit
  // (PrepareFeedbackWindowEnvironment): drawn with cairo, no GL stack.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("GDK_GL", "disable", 0);
  Floor floor;
  floor.folder = argv[1];
  if (argc > 2) floor.language = argv[2];
  // Idle until the first command, with no toolkit started.
  char command = 0;
  do {
    if (read(0, &command, 1) != 1) return 0;
  } while (command != 'm' && command != 'q');
  if (!Obey(floor, command)) return 0;
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), OnInput, &floor);
  gtk_main();
  return 0;
}

#endif
