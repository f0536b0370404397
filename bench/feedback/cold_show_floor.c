/* SPDX-License-Identifier: MIT */
// The floor of the form's cold show: a GLib-only program that, idle, waits
// on its loop with one watch on stdin, as the companion does, and on its
// first "m" loads a module linked with GTK 3 + WebKitGTK
// (libform_floor_window.so, form_floor.cpp built as a module) and shows the
// form's 740 × 680 window with a page. The companion keeps GTK and WebKit
// out of its idle process the same way: a floor linked with them at exec
// pays their loading before "m" and is not the same work.
//
// Bytes on stdin: m show, h hide, q or the end of input quit. What it writes
// on stdout is the module's (form_floor.cpp): "message ..." and "drawn ...".
//
// usage: cold_show_floor MODULE PAGE_FOLDER [LANGUAGE]

#include <dlfcn.h>
#include <glib-unix.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef void (*ShowFunction)(const char* folder, const char* language);
typedef void (*HideFunction)(void);

typedef struct {
  const char* module;
  const char* folder;
  const char* language;
  GMainLoop* loop;
  ShowFunction show;
  HideFunction hide;
} Floor;

static void Load(Floor* floor) {
  void* handle = dlopen(floor->module, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "cold_show_floor: %s\n", dlerror());
    exit(1);
  }
  floor->show = (ShowFunction)dlsym(handle, "FormFloorShow");
  floor->hide = (HideFunction)dlsym(handle, "FormFloorHide");
  if (!floor->show || !floor->hide) {
    fprintf(stderr, "cold_show_floor: %s has no entry points\n", floor->module);
    exit(1);
  }
}

static gboolean OnInput(gint fd, GIOCondition condition, gpointer data) {
  (void)condition;
  Floor* floor = data;
  char command = 0;
  if (read(fd, &command, 1) != 1 || command == 'q') {
    g_main_loop_quit(floor->loop);
    return G_SOURCE_REMOVE;
  }
  if (command == 'm') {
    if (!floor->show) Load(floor);
    floor->show(floor->folder, floor->language);
  } else if (command == 'h' && floor->hide) {
    floor->hide();
  }
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s MODULE PAGE_FOLDER [LANGUAGE]\n", argv[0]);
    return 2;
  }
  // The environment the companion gives its window's toolkit.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("GDK_GL", "disable", 0);
  Floor floor = {argv[1], argv[2], argc > 3 ? argv[3] : "en", g_main_loop_new(NULL, FALSE), NULL, NULL};
  g_unix_fd_add(0, (GIOCondition)(G_IO_IN | G_IO_HUP), OnInput, &floor);
  g_main_loop_run(floor.loop);
  return 0;
}
