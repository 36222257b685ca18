/*
 * Shows GTK message boxes and file choosers without blocking: each call builds the dialog,
 * connects a response handler and returns, and the answer comes later from the GTK main loop. The
 * caller's callback travels through GTK's untyped user data as a heap object, which the handler
 * calls, then frees before letting go of the dialog. With no display the callback runs before the
 * call returns, with the dismissed answer.
 */
#include <gtk/gtk.h>

#include "fw/platform/dialogs.hpp"

namespace fw::platform {

namespace {

// The window that has the focus, used as the dialog's parent; null when none of this program's
// windows is active, which leaves the dialog without a parent.
GtkWindow* active_window() {
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = list; l; l = l->next)
    if (gtk_window_is_active(GTK_WINDOW(l->data))) found = GTK_WINDOW(l->data);
  g_list_free(list);
  return found;
}

// Without a display (the headless driver) a dialog counts as dismissed.
bool displayed() {
  if (gdk_display_get_default()) return true;
  g_warning("no display for a dialog; answering as dismissed");
  return false;
}

class GtkDialogs : public Dialogs {
 public:
  void message(const MessageOptions& o, std::function<void(int)> done) override {
    if (!displayed()) return done(-1);
    const GtkMessageType type = o.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                : o.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
    // The text goes in through "%s", so a percent sign in it is shown as it stands.
    GtkWidget* d = gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                          o.message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), o.title.c_str());
    // GTK lays buttons out in the order added; the affirmative one goes last.
    for (int i = static_cast<int>(o.buttons.size()) - 1; i >= 0; --i)
      gtk_dialog_add_button(GTK_DIALOG(d), o.buttons[i].c_str(), i);
    // Response ids are the button indexes: {"Yes", "No"} adds No as 1, then Yes as 0, so Enter
    // picks Yes.
    if (!o.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(d), 0);
    auto* cb = new std::function<void(int)>(std::move(done));
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                       // Closing the dialog without a button gives a negative GTK response, such
                       // as GTK_RESPONSE_DELETE_EVENT (-4), which becomes -1.
                       auto* fn = static_cast<std::function<void(int)>*>(data);
                       (*fn)(response >= 0 ? response : -1);
                       delete fn;
                       gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     cb);
    gtk_widget_show_all(d);
  }

  void open(const OpenOptions& o, std::function<void(std::vector<std::string>)> done) override {
    if (!displayed()) return done({});
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        o.title.empty() ? nullptr : o.title.c_str(), active_window(),
        o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), o.multiple);
    if (!o.default_path.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), o.default_path.c_str());
    auto* cb = new std::function<void(std::vector<std::string>)>(std::move(done));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* fn = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                       std::vector<std::string> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         // GTK hands over both the list and the names in it, so each name is freed
                         // once copied and the list after them.
                         for (GSList* f = files; f; f = f->next) {
                           paths.emplace_back(static_cast<char*>(f->data));
                           g_free(f->data);
                         }
                         g_slist_free(files);
                       }
                       (*fn)(std::move(paths));
                       delete fn;
                       // Drops the reference taken at creation, which kept the chooser alive while
                       // it was shown.
                       g_object_unref(dialog);
                     }),
                     cb);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

}  // namespace

std::shared_ptr<Dialogs> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace fw::platform
