#include "feedback/feedback_form.h"

#include <cstdlib>

void PrepareFeedbackWindowEnvironment() {
  // The page is drawn without the GPU (hardware acceleration is off) and
  // the window draws with cairo alone. WebKit's DMA-BUF renderer and GDK's
  // OpenGL set-up would only load the GL stack at the first show: about
  // 60 ms and 80 ms more before the form is ready.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("GDK_GL", "disable", 0);
}
