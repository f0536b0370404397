/* SPDX-License-Identifier: MIT */
/* The feedback page's web process extension, loaded by WebKit into the web
 * process. It gives every frame window.webkit.messageHandlers.mirraneFeedback
 * .postMessage, which sends the posted value to the window as a user message
 * together with the posting frame's main-frame flag and document URI, so the
 * host can check the sender. It also cancels every request for a file
 * outside the Feedback folder (given by the window at start). Written in C:
 * the web process has its own C++ runtime. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit-web-extension.h>

static char *feedback_folder; /* real path, with a trailing slash */

/* Every handle here is owned through GLib's automatic cleanup: g_autoptr
 * and g_autofree, and g_auto(OstFd) for a descriptor. */
typedef int OstFd;
static void ost_fd_close(OstFd fd) { close(fd); }
G_DEFINE_AUTO_CLEANUP_FREE_FUNC(OstFd, ost_fd_close, -1)

typedef struct {
  GWeakRef page;
  GWeakRef frame;
} Sender;

static void sender_free(gpointer data) {
  Sender *sender = data;
  g_weak_ref_clear(&sender->page);
  g_weak_ref_clear(&sender->frame);
  g_free(sender);
}

/* A memory file holding `text`, sealed so that the UI process can map it
 * safely; -1 when one cannot be made. */
static int sealed_copy(const char *text, size_t size) {
  g_auto(OstFd) fd = memfd_create("mirrane-message", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t written = write(fd, text + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return -1;
    done += (size_t)written;
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return -1;
  return g_steal_fd(&fd);
}

/* Small messages carry their text; large ones (64 KiB and up) a sealed
 * memory file with it, which spares the UI process two copies of a body of
 * up to 44 MiB. */
static WebKitUserMessage *make_message(const char *json, gboolean main_frame, const char *uri) {
  size_t size = strlen(json);
  int fd = size >= 65536 ? sealed_copy(json, size) : -1;
  if (fd < 0)
    return webkit_user_message_new("mirraneFeedback", g_variant_new("(sbs)", json, main_frame, uri));
  g_autoptr(GUnixFDList) files = g_unix_fd_list_new_from_array(&fd, 1); /* takes the descriptor */
  return webkit_user_message_new_with_fd_list("mirraneFeedback", g_variant_new("(hbs)", 0, main_frame, uri), files);
}

/* The posted value as JSON text, with every string longer than 46,137,344
 * UTF-16 code units written as null. In UTF-8 such a string is longer than
 * any member the host reads may be (a request body of 46,137,344 bytes, the
 * longest), and the host treats null in a member as it treats a string too
 * long: a fetch is refused with 400, a receipt is not saved, an action
 * matches nothing. So an oversize body or receipt never reaches the UI
 * process, whose memory it would otherwise fill twice over, while its
 * small members still do. Otherwise the text JSON.stringify gives. */
static char *message_json(JSCValue *value) {
  static const char serialise[] =
      "(function (value) { return JSON.stringify(value, function (key, member) {"
      " return typeof member === 'string' && member.length > 46137344 ? null : member; }); })";
  JSCContext *context = jsc_value_get_context(value);
  g_autoptr(JSCValue) function = jsc_context_evaluate(context, serialise, -1);
  g_autoptr(JSCValue) text = function && jsc_value_is_function(function)
                                 ? jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE)
                                 : NULL;
  return text && jsc_value_is_string(text) ? jsc_value_to_string(text) : NULL;
}

static void post_message(JSCValue *value, gpointer data) {
  Sender *sender = data;
  g_autoptr(WebKitWebPage) page = g_weak_ref_get(&sender->page);
  g_autoptr(WebKitFrame) frame = g_weak_ref_get(&sender->frame);
  if (!page || !frame) return;
  g_autofree char *json = message_json(value);
  const char *uri = webkit_frame_get_uri(frame);
  /* The message is floating: sending it takes it. */
  WebKitUserMessage *message = make_message(json ? json : "", webkit_frame_is_main_frame(frame), uri ? uri : "");
  webkit_web_page_send_message_to_view(page, message, NULL, NULL, NULL);
}

static void on_window_object_cleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame,
                                     gpointer data) {
  (void)data;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  Sender *sender = g_new0(Sender, 1);
  g_weak_ref_init(&sender->page, page);
  g_weak_ref_init(&sender->frame, frame);
  g_autoptr(JSCValue) post = jsc_value_new_function(context, "postMessage", G_CALLBACK(post_message), sender,
                                                    sender_free, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) handler = jsc_value_new_object(context, NULL, NULL);
  jsc_value_object_set_property(handler, "postMessage", post);
  g_autoptr(JSCValue) handlers = jsc_value_new_object(context, NULL, NULL);
  jsc_value_object_set_property(handlers, "mirraneFeedback", handler);
  g_autoptr(JSCValue) webkit = jsc_value_new_object(context, NULL, NULL);
  jsc_value_object_set_property(webkit, "messageHandlers", handlers);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
  jsc_value_object_set_property(global, "webkit", webkit);
}

/* The file a file URI names: its path decoded, without query or fragment
 * (a page may load "inside.png?v=1"), or NULL when it cannot be read as one.
 * A percent-encoded slash or NUL is refused rather than decoded, so that
 * no name can carry a separator past the folder check; a host other than
 * "localhost" names another machine's file. */
static char *file_path_of(const char *uri) {
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, NULL);
  if (!parsed) return NULL;
  const char *host = g_uri_get_host(parsed);
  gboolean local = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0;
  if (g_strcmp0(g_uri_get_scheme(parsed), "file") != 0 || !local) return NULL;
  g_autofree char *path = g_uri_unescape_string(g_uri_get_path(parsed), "/");
  return path && path[0] == '/' ? g_steal_pointer(&path) : NULL;
}

/* TRUE when `uri` names a file outside the Feedback folder (or one that
 * does not exist, or a file URI that cannot be read). The real path
 * resolves "..", symbolic links and repeated slashes before the check. */
static gboolean outside_folder(const char *uri) {
  if (g_ascii_strncasecmp(uri, "file:", 5) != 0) return FALSE;
  g_autofree char *path = file_path_of(uri);
  /* realpath's malloc'ed result: g_free is free since GLib 2.46. */
  g_autofree char *real = path ? realpath(path, NULL) : NULL;
  return !real || !feedback_folder || strncmp(real, feedback_folder, strlen(feedback_folder)) != 0;
}

static gboolean on_send_request(WebKitWebPage *page, WebKitURIRequest *request, WebKitURIResponse *redirected,
                                gpointer data) {
  (void)page;
  (void)redirected;
  (void)data;
  return outside_folder(webkit_uri_request_get_uri(request)); /* TRUE cancels */
}

static void on_page_created(WebKitWebExtension *extension, WebKitWebPage *page, gpointer data) {
  (void)extension;
  (void)data;
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension *extension,
                                                                           const GVariant *user_data) {
  const char *folder = user_data && g_variant_is_of_type((GVariant *)user_data, G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string((GVariant *)user_data, NULL)
                           : NULL;
  g_autofree char *real = folder ? realpath(folder, NULL) : NULL;
  if (real) feedback_folder = g_strconcat(real, "/", NULL);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   NULL);
}
