// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display; running them does.
  bool listing = false;
  for (int i = 1; i < argc; i++) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
  if (!listing && !gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display: run the page tests under tests/support/with_xvfb\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
