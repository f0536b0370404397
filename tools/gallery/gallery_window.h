// SPDX-License-Identifier: MIT
#pragma once
// The gallery: a GTK window holding one of each kind of view that the
// right-to-left walk and the language switch know, with texts from the
// shipped translation tables, so that a person (and the GUI tests) can see
// the switch and the mirroring.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace ost::gallery {

struct GalleryWindow {
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;  // the positioned children
  GtkWidget* leftLabel = nullptr;
  GtkWidget* centredLabel = nullptr;
  GtkWidget* rightLabel = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* languagePopUp = nullptr;  // "uiLanguage": switches the language
  GtkWidget* presetPopUp = nullptr;    // "presetChoice"
  GtkWidget* otherPopUp = nullptr;     // one item with an id, one without
  std::vector<GtkWidget*> pushButtons;
  GtkWidget* checkBox = nullptr;
  GtkWidget* slider = nullptr;
  GtkWidget* notebook = nullptr;
  GtkWidget* table = nullptr;       // in a scrolled window, the first tab
  GtkWidget* scrolledArea = nullptr;  // the second tab
  GtkWidget* scrolledLabel = nullptr;  // inside the scrolled area's document
  GtkWidget* pageFixed = nullptr;   // the third tab, with a positioned label
  GtkWidget* pageLabel = nullptr;
  GMenu* mainMenu = nullptr;        // owned by the window (object data)
};

// Builds the window (not shown) in the current language; picking a
// language in its "uiLanguage" pop-up calls OstSwitchLanguage. Main thread,
// after gtk_init.
GalleryWindow BuildGallery();

// Shows `code` as the language pop-up's choice (after a switch made
// elsewhere); nothing when the pop-up does not list it.
void FollowLanguage(const GalleryWindow& gallery, const std::string& code);

}  // namespace ost::gallery
