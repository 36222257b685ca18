// The notification window on the real GTK/WebKit host under a private X
// server: not in the taskbar, transparent, and clicks at its place reach the
// window below while it ignores the cursor.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "commands/chat/chat.hpp"
#include "commands/chat_notifications/notifications.hpp"
#include "config/app_context.hpp"
#include "fw/app.hpp"
#include "fw/hosts.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

// Last: Xlib's macros (None, True, Bool) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
namespace n = chat_notifications;

GtkWindow* window_titled(const char* title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) found = GTK_WINDOW(l->data);
  g_list_free(all);
  return found;
}

// Runs `fn` on the main thread and waits for its answer.
template <class Fn>
auto on_main(fw::Host& host, Fn fn) -> decltype(fn()) {
  auto p = std::make_shared<std::promise<decltype(fn())>>();
  auto f = p->get_future();
  host.post([p, fn] { p->set_value(fn()); });
  return f.get();
}

using corvane::testing::eventually;

void click_at(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);  // the server has taken the click before the next one is made
  XCloseDisplay(d);
}

class NotificationWindow : public TempHome {};

TEST_F(NotificationWindow, OnTopOutOfTheTaskbarAndClickThrough) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  n::testing::reset();
  auto host = fw::make_webkit_host(fw::WebkitHostOptions{.software_rendering = true, .ephemeral = true});
  ASSERT_TRUE(host) << host.error();
  fw::Builder b;
  b.host(std::move(*host));
  auto built = b.build(build_app_context(fw::AssetSet()));
  ASSERT_TRUE(built) << built.error();
  fw::App& app = **built;

  static std::atomic<int> below_clicks{0};
  below_clicks = 0;
  std::thread worker;
  app.run([&](fw::App& a, fw::RunEvent e) {
    if (e != fw::RunEvent::Ready) return;
    worker = std::thread([&] {
      fw::Host& h = a.host();
      // A plain window under the place the notification window takes.
      on_main(h, [] {
        GtkWidget* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(below), "Below");
        gtk_window_move(GTK_WINDOW(below), 1400, 0);
        gtk_window_set_default_size(GTK_WINDOW(below), 520, 600);
        gtk_widget_add_events(below, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(below, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                           ++below_clicks;
                           return TRUE;
                         }),
                         nullptr);
        gtk_widget_show_all(below);
        return true;
      });
      EXPECT_TRUE(eventually([&] {
        return on_main(h, [] { return gdk_window_is_viewable(gtk_widget_get_window(GTK_WIDGET(window_titled("Below")))) != 0; });
      }));

      auto monitor = h.primary_monitor();
      ASSERT_TRUE(monitor && *monitor);
      ASSERT_TRUE(n::toggle_chat_notifications(a, true));
      n::queue_chat_notification(chat::new_chat_message("twitch", "amy", "hi", {}));
      ASSERT_TRUE(eventually([&] {
        return on_main(h, [] {
          GtkWindow* w = window_titled("Chat Notifications");
          return w && gtk_widget_get_window(GTK_WIDGET(w)) && gdk_window_is_viewable(gtk_widget_get_window(GTK_WIDGET(w)));
        });
      }));
      EXPECT_TRUE(on_main(h, [] {
        GtkWindow* w = window_titled("Chat Notifications");
        return gtk_window_get_skip_taskbar_hint(w) && !gtk_window_get_decorated(w) && !gtk_window_get_accept_focus(w) &&
               gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(w))) == 32;
      }));
      auto at = h.outer_position(n::kWindowLabel);
      ASSERT_TRUE(at);
      const int x = (*monitor)->width - 400;
      EXPECT_EQ(at->x, x);
      EXPECT_EQ(at->y, 40);

      // Taking the cursor, the window (on top) gets the click; ignoring it, the window below does.
      ASSERT_TRUE(h.set_ignore_cursor_events(n::kWindowLabel, false));
      click_at(x + 100, 140);
      // A marker: a click on the window below, beside the notification
      // window. Its events come after the first click's, so once it is
      // counted the first one would have been too.
      click_at(1410, 10);
      EXPECT_TRUE(eventually([] { return below_clicks.load() > 0; }));
      EXPECT_EQ(below_clicks.load(), 1);
      ASSERT_TRUE(h.set_ignore_cursor_events(n::kWindowLabel, true));
      click_at(x + 100, 140);
      EXPECT_TRUE(eventually([] { return below_clicks.load() > 1; }));

      ASSERT_TRUE(n::toggle_chat_notifications(a, false));
      n::testing::reset();
      a.exit(0);
    });
  });
  worker.join();
}

}  // namespace
}  // namespace corvane::testing
