#pragma once
// The feedback window's module, loaded as the companion loads it, for the
// tests of the real window. The program names the module's file in
// OSTRELLE_TEST_FEEDBACK_UI_MODULE.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "feedback/feedback_ui.h"

namespace ost::test {

inline feedback_ui::WindowFactory LoadWindowFactory() {
  void* module = dlopen(OSTRELLE_TEST_FEEDBACK_UI_MODULE, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  return module ? reinterpret_cast<feedback_ui::WindowFactory>(dlsym(module, feedback_ui::kWindowFactory)) : nullptr;
}

}  // namespace ost::test
