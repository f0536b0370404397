// SPDX-License-Identifier: MIT
// The form's file dialogs in the real window: the window's module loaded as
// the companion loads it, shown under Xvfb at its 740 × 680. A dialog is no
// larger than the form, and its buttons, like the main menu's items, carry
// the source strings they were translated from, which the language switch
// translates again (two sources may share a translation: French "Annuler"
// is both Cancel and Undo).
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "feedback/feedback_ui.h"
#include "tests/feedback/window_module.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace ost::feedback_ui {
namespace {

using test::QuietEvents;

// French, where Cancel and Undo read the same.
WindowSetup FrenchSetup() {
  WindowSetup setup = test::PageWindowSetup(
      "fr", "Envoyer des commentaires · Ostrelle",
      MainMenuSpec{{{"Fermer", "win.close", "<Control>w", "关闭"}},
                   "Édition",
                   {{"Annuler", "win.undo", "<Control>z", "撤销"}, {"Copier", "win.copy", "<Control>c", "复制"}},
                   "编辑"});
  setup.dialogs = DialogTexts{"Ajouter des images", "Ajouter une vidéo", "Enregistrer l’image du reçu",
                              "Ouvrir", "Enregistrer", "Annuler", false, "打开", "保存", "取消"};
  return setup;
}

GtkWidget* FindFileDialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) found = GTK_WIDGET(w->data);
  g_list_free(windows);
  return found;
}

// The size the window has on screen, its decorations included.
GdkRectangle OnScreen(GtkWidget* window) {
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
  return frame;
}

TEST(FileDialogGuiTest, TheSaveDialogFitsTheFormAndItsButtonsCarryTheirSources) {
  WindowFactory factory = test::LoadWindowFactory();
  ASSERT_NE(factory, nullptr);
  QuietEvents events;
  WindowSetup setup = FrenchSetup();
  std::unique_ptr<Window> window(factory(setup, &events));
  ASSERT_NE(window, nullptr);
  window->show();
  GtkWidget* form = nullptr;
  ASSERT_TRUE(test::RunLoopUntil([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (gtk_widget_get_mapped(GTK_WIDGET(w->data)) && !GTK_IS_FILE_CHOOSER_DIALOG(w->data)) form = GTK_WIDGET(w->data);
    g_list_free(windows);
    return form != nullptr;
  }, std::chrono::seconds(30)));

  window->saveFile("receipt.png", "PNG");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(test::RunLoopUntil([&] { return (dialog = FindFileDialog()) && gtk_widget_get_mapped(dialog); }, std::chrono::seconds(30)));
  // Its first size, once the window manager-less X server has mapped it.
  test::RunLoopFor(std::chrono::seconds(1));
  GdkRectangle formFrame = OnScreen(form), dialogFrame = OnScreen(dialog);
  EXPECT_EQ(formFrame.width, 740);
  EXPECT_EQ(formFrame.height, 680);
  EXPECT_LE(dialogFrame.width, formFrame.width);
  EXPECT_LE(dialogFrame.height, formFrame.height);
  EXPECT_GT(dialogFrame.width, 200);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Enregistrer l’image du reçu");

  views::ViewToolkit* toolkit = window->viewToolkit();
  ASSERT_NE(toolkit, nullptr);
  GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(cancel && save);
  EXPECT_EQ(toolkit->Title(views::View{cancel}), "Annuler");
  EXPECT_EQ(toolkit->TitleSource(views::View{cancel}), "取消");
  EXPECT_EQ(toolkit->TitleSource(views::View{save}), "保存");
  views::Menu menu = toolkit->MainMenu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(toolkit->MenuItemCount(menu), 2u);
  EXPECT_EQ(toolkit->MenuItemSource(toolkit->MenuItemSubmenu(menu, 0), 0), "关闭");
  EXPECT_EQ(toolkit->MenuItemSource(menu, 1), "编辑");
  views::Menu edit = toolkit->MenuItemSubmenu(menu, 1);
  EXPECT_EQ(toolkit->MenuItemTitle(edit, 0), "Annuler");
  EXPECT_EQ(toolkit->MenuItemSource(edit, 0), "撤销");
  // A title changed by a switch keeps its item's source.
  toolkit->SetMenuItemTitle(edit, 0, std::string("Undo"));
  EXPECT_EQ(toolkit->MenuItemSource(edit, 0), "撤销");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  window->close();
}

// Every text the dialog shows: its labels, buttons, column heads and the
// places in its sidebar.
void CollectTexts(GtkWidget* widget, std::set<std::string>& texts) {
  if (GTK_IS_LABEL(widget)) texts.insert(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
    texts.insert(gtk_button_get_label(GTK_BUTTON(widget)));
  if (GTK_IS_TREE_VIEW(widget))
    for (int i = 0; GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(widget), i); ++i)
      if (gtk_tree_view_column_get_title(column)) texts.insert(gtk_tree_view_column_get_title(column));
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer into) { CollectTexts(child, *static_cast<std::set<std::string>*>(into)); },
        &texts);
}

GtkWidget* FindToplevel(GType type) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  g_list_free(windows);
  return found;
}

// GTK's own words in the save dialog are in the UI language (the system
// has GTK's translations for these): its places, its column heads, and its
// question before replacing a file.
// The form is built in German and then switched, as the language setting
// switches it, to French and to Arabic. The dialog's title is the page
// button's own words. A picture of the German one is kept beside the
// build's screenshots.
TEST(FileDialogGuiTest, TheSaveDialogSpeaksTheUiLanguage) {
  struct Case {
    const char* language;
    DialogTexts texts;
    std::vector<std::string> gtkWords;  // places, size
  } cases[] = {
      {"de",
       {"Bilder hinzufügen", "Video hinzufügen", "Belegbild speichern", "Öffnen", "Speichern", "Abbrechen", false,
        "打开", "保存", "取消"},
       {"Andere Orte", "Größe", "Letzte Änderung"}},
      {"fr",
       {"Ajouter des images", "Ajouter une vidéo", "Enregistrer l’image du reçu", "Ouvrir", "Enregistrer", "Annuler",
        false, "打开", "保存", "取消"},
       {"Autres emplacements", "Taille"}},
      {"ar",
       {"إضافة صور", "إضافة فيديو", "حفظ صورة الإيصال", "فتح", "حفظ", "إلغاء", true, "打开", "保存", "取消"},
       {"أماكن أخرى", "الحجم"}},
  };
  WindowFactory factory = test::LoadWindowFactory();
  ASSERT_NE(factory, nullptr);
  QuietEvents events;
  WindowSetup setup = test::PageWindowSetup(
      "de", "Feedback senden · Ostrelle",
      MainMenuSpec{{{"Schließen", "win.close", "<Control>w", "关闭"}}, "Bearbeiten", {}, "编辑"});
  setup.dialogs = cases[0].texts;
  std::unique_ptr<Window> window(factory(setup, &events));
  ASSERT_NE(window, nullptr);
  window->show();
  ASSERT_TRUE(test::RunLoopUntil([&] { return events.loaded; }, std::chrono::seconds(60)));
  test::TempDir folder;
  folder.write("Mirrane-feedback.png", "an older receipt");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    if (c.language != setup.languageCode) {
      window->setLanguage(c.language);
      window->setDialogTexts(c.texts);
    }
    window->saveFile("Mirrane-feedback.png", "PNG");
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(test::RunLoopUntil([&] { return (dialog = FindFileDialog()) && gtk_widget_get_mapped(dialog); },
                                   std::chrono::seconds(30)));
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.path().c_str());
    std::set<std::string> texts;
    ASSERT_TRUE(test::RunLoopUntil([&] {
      texts.clear();
      CollectTexts(dialog, texts);
      return texts.count(c.gtkWords[0]) > 0;
    }, std::chrono::seconds(10))) << testing::PrintToString(texts);
    for (const auto& word : c.gtkWords) EXPECT_EQ(texts.count(word), 1u) << word << " in " << testing::PrintToString(texts);
    for (const char* english : {"Other Locations", "Size", "Modified", "Cancel"})
      EXPECT_EQ(texts.count(english), 0u) << english;
    EXPECT_EQ(texts.count(c.texts.cancel), 1u);
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.texts.saveReceipt);
    if (c.language == std::string("de")) {
      const char* screenshots = OSTRELLE_TEST_SCREENSHOT_DIR;
      g_mkdir_with_parents(screenshots, 0755);
      test::RunLoopFor(std::chrono::milliseconds(500));
      std::string shot = std::string("import -window root ") + screenshots + "/save-dialog-de.png";
      EXPECT_TRUE(g_spawn_command_line_sync(shot.c_str(), nullptr, nullptr, nullptr, nullptr));
    }

    if (&c != &cases[0]) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      test::RunLoopUntil([&] { return FindFileDialog() == nullptr; }, std::chrono::seconds(5));
      continue;
    }
    // Saving over the file there asks first, in German (asked of the
    // window's first dialog only: a later one, on this display without a
    // window manager, does not take the click). GTK asks in a loop of its
    // own, inside the click: the answer comes from a timer there.
    struct Question {
      std::set<std::string> texts;
      int tries = 0;
    } question;
    g_timeout_add(100, [](gpointer data) -> gboolean {
      auto* asked = static_cast<Question*>(data);
      GtkWidget* shown = FindToplevel(GTK_TYPE_MESSAGE_DIALOG);
      if (!shown) return ++asked->tries < 100;  // 10 s
      CollectTexts(shown, asked->texts);
      gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
      return G_SOURCE_REMOVE;
    }, &question);
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
    ASSERT_TRUE(test::RunLoopUntil([&] { return !question.texts.empty() || question.tries >= 100; },
                                   std::chrono::seconds(15)));
    EXPECT_EQ(question.texts.count("_Ersetzen"), 1u) << testing::PrintToString(question.texts);
    EXPECT_EQ(question.texts.count("_Replace"), 0u);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    test::RunLoopUntil([&] { return FindFileDialog() == nullptr; }, std::chrono::seconds(5));
  }
  window->close();
}

}  // namespace
}  // namespace ost::feedback_ui
