/*
 * Shows a non-modal chooser and returns; the answer arrives later from the main loop. The callback
 * and the dialog both outlive pick_folder, and on_response releases them.
 */
#include "platform/linux/gtk/folder_picker.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace tidewick::gtk {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the callback allocated in pick_folder, so it is freed after its one call.
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // A choice with no local path yields null, which reaches the callback as nothing, just like a
    // cancel.
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::string(path);
      g_free(path);
    }
  }
  g_object_unref(dialog);
  (*done)(std::move(chosen));
}

}  // namespace

void GtkFolderPicker::pick_folder(std::string_view title, Done done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      std::string(title).c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tidewick::gtk
