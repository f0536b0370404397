// SPDX-License-Identifier: MIT
#include "feedback/feedback_form.h"

#include <cstdlib>
#include <initializer_list>

void PrepareFeedbackWindowEnvironment() {
  // The page is drawn without the GPU (hardware acceleration is off) and
  // the window draws with cairo alone. WebKit's DMA-BUF renderer and GDK's
  // OpenGL set-up would only load the GL stack at the first show: about
  // 60 ms and 80 ms more before the form is ready.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("GDK_GL", "disable", 0);
  // The form is never open to inspection: with these set, WebKit would
  // serve its remote inspector on a local port, where any local user could
  // read and drive the page. A bundle named here would be loaded into the
  // web process beside the form's own extension.
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INJECTED_BUNDLE_PATH"})
    unsetenv(name);
  // The window's module sets LANGUAGE to the UI language, for GTK's own
  // texts, when other threads run: replacing a variable's value is safe
  // beside them, adding one can move the environment under their getenv.
  // So it is added now, empty (which reads as unset), when it is not there.
  setenv("LANGUAGE", "", 0);
}
