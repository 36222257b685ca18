// The GTK/WebKit host on the test display: the window `main` as configured and
// window operations called from other threads.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "config/app_context.hpp"
#include "fw/app.hpp"
#include "fw/hosts.hpp"
#include "fw/platform/captured_run.hpp"

fw::AssetSet fixture_assets();

namespace {

GtkWindow* window_titled(const char* title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) found = GTK_WINDOW(l->data);
  g_list_free(all);
  return found;
}

// The app on a software-rendered, ephemeral WebKit host.
std::expected<std::unique_ptr<fw::App>, std::string> host_app() {
  auto host = fw::make_webkit_host(fw::WebkitHostOptions{.software_rendering = true, .ephemeral = true});
  if (!host) return std::unexpected(host.error());
  fw::Builder b;
  b.host(std::move(*host));
  return b.build(corvane::build_app_context(fixture_assets()));
}

TEST(WebkitHost, MainWindowAndOperationsFromOtherThreads) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto built = host_app();
  ASSERT_TRUE(built) << built.error();
  fw::App& app = **built;

  GtkWindow* main = window_titled("Corvane");
  ASSERT_NE(main, nullptr);
  int w = 0, h = 0;
  gtk_window_get_default_size(main, &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 800);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(main)));
  ASSERT_NE(gtk_window_get_icon(main), nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(gtk_window_get_icon(main)), 32);

  std::promise<void> checked;
  std::thread worker;
  const int code = app.run([&](fw::App& a, fw::RunEvent e) {
    if (e != fw::RunEvent::Ready) return;
    // Everything below runs off the main thread, as the shell's tasks do.
    worker = std::thread([&] {
      fw::Host& host = a.host();
      EXPECT_FALSE(host.is_visible("main"));
      host.show("main");
      EXPECT_TRUE(host.is_visible("main"));
      fw::WindowConfig popout;
      popout.label = "chat-popout";
      popout.title = "Chat";
      popout.visible = true;
      EXPECT_TRUE(host.create_window(popout));
      EXPECT_FALSE(host.create_window(popout));
      EXPECT_TRUE(host.has_window("chat-popout"));
      EXPECT_TRUE(host.is_visible("chat-popout"));
      host.close("chat-popout");
      EXPECT_FALSE(host.has_window("chat-popout"));
      EXPECT_EQ(host.window_labels(), std::vector<std::string>{"main"});
      EXPECT_FALSE(host.is_visible("nothing"));
      a.exit(4);
    });
  });
  worker.join();
  EXPECT_EQ(code, 4);
}

// A call from another thread that gives up on a stalled loop is not carried out
// later: it held references into its caller's frame, long gone by then.
TEST(WebkitHost, ACallGivenUpOnAStalledLoopIsNotDoneLater) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto built = host_app();
  ASSERT_TRUE(built) << built.error();
  fw::App& app = **built;

  std::thread worker;
  app.run([&](fw::App& a, fw::RunEvent e) {
    if (e != fw::RunEvent::Ready) return;
    worker = std::thread([&] {
      fw::Host& host = a.host();
      std::promise<void> release;
      host.post([stalled = release.get_future().share()] { stalled.wait(); });
      {
        fw::WindowConfig late;
        late.label = "late";
        late.title = "Late";
        EXPECT_FALSE(host.create_window(late));
      }
      release.set_value();
      EXPECT_FALSE(host.has_window("late"));
      a.exit(0);
    });
  });
  worker.join();
}

// The exit: a call from another thread still waiting when the loop ends gets
// its fallback at once, and so does one made after; a background activity
// asking on its way out must not hold the exit for the stall bound.
TEST(WebkitHost, CallsWaitingWhenTheLoopEndsAreAnsweredAtOnce) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto built = host_app();
  ASSERT_TRUE(built) << built.error();
  fw::App& app = **built;
  using Clock = std::chrono::steady_clock;

  std::promise<void> calling;
  std::shared_future<void> called = calling.get_future().share();
  std::future<Clock::duration> waited;
  app.run([&](fw::App& a, fw::RunEvent e) {
    if (e != fw::RunEvent::Ready) return;
    // The loop ends right after the worker has asked: its call is never dispatched.
    a.host().post([called] {
      called.wait();
      gtk_main_quit();
    });
    waited = std::async(std::launch::async, [&a, &calling] {
      const auto start = Clock::now();
      calling.set_value();
      (void)a.host().has_window("main");
      return Clock::now() - start;
    });
  });
  ASSERT_TRUE(waited.valid());
  EXPECT_LT(waited.get(), std::chrono::seconds(2));
  const auto start = Clock::now();
  EXPECT_FALSE(std::async(std::launch::async, [&app] { return app.host().is_visible("main"); }).get());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(WebkitHost, ResizingBelowTheMinimumIsRefused) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto built = host_app();
  ASSERT_TRUE(built) << built.error();
  GtkWindow* main = window_titled("Corvane");
  ASSERT_NE(main, nullptr);
  int w = 0, h = 0;
  (*built)->run([&](fw::App& a, fw::RunEvent e) {
    if (e != fw::RunEvent::Ready) return;
    a.host().show("main");
    gtk_window_resize(main, 300, 200);
    g_timeout_add(
        300,
        +[](gpointer data) -> gboolean {
          static_cast<fw::App*>(data)->exit(0);
          return G_SOURCE_REMOVE;
        },
        &a);
  });
  gtk_window_get_size(main, &w, &h);
  EXPECT_GE(w, 1024);
  EXPECT_GE(h, 600);
}

}  // namespace

// The web processes WebKit starts run the pages' scripts without the JIT; a value the
// user set stays; the programs the app starts never see ours.
TEST(WebkitHost, WebProcessesRunScriptsWithoutTheJit) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  struct Case {
    const char* user_value;  // nullptr: not set
    const char* in_this_process;
    const char* in_a_child;  // nullptr: not there
  };
  // The user's value first: once the preparation set its own, the variable stays out
  // of every child for the rest of the process.
  for (const Case& c : {Case{"true", "true", "true"}, Case{nullptr, "false", nullptr}}) {
    SCOPED_TRACE(c.user_value ? c.user_value : "(not set)");
    if (c.user_value) setenv("JSC_useJIT", c.user_value, 1);
    else unsetenv("JSC_useJIT");
    fw::prepare_webkit_process();
    EXPECT_STREQ(std::getenv("JSC_useJIT"), c.in_this_process);
    auto launcher = fw::platform::make_posix_launcher();
    auto run = fw::platform::run_captured(*launcher, {"sh", "-c", "printf %s \"${JSC_useJIT-(not set)}\""},
                                          std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->out, c.in_a_child ? c.in_a_child : "(not set)");
    // The host takes away what else the preparation set.
    ASSERT_TRUE(fw::make_webkit_host(fw::WebkitHostOptions{.ephemeral = true}));
    EXPECT_STREQ(std::getenv("JSC_useJIT"), c.in_this_process);
  }
  unsetenv("JSC_useJIT");
}

// Without a GPU (this machine), GTK skips its GL set-up for the windows, and the
// variable that tells it so is gone once the display is open: programs the app starts do
// not inherit it. A value the user set is left alone.
TEST(WebkitHost, GlSetUpIsSkippedWithoutLeakingTheVariable) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "this machine may have a GPU";
  struct Case {
    const char* user_value;  // nullptr: not set
    const char* after_prepare;
    const char* after_host;
  };
  for (const Case& c : {Case{nullptr, "disable", nullptr}, Case{"always", "always", "always"}}) {
    SCOPED_TRACE(c.user_value ? c.user_value : "(not set)");
    if (c.user_value) setenv("GDK_GL", c.user_value, 1);
    else unsetenv("GDK_GL");
    fw::prepare_webkit_process();
    EXPECT_STREQ(std::getenv("GDK_GL"), c.after_prepare);
    auto host = fw::make_webkit_host(fw::WebkitHostOptions{.ephemeral = true});
    ASSERT_TRUE(host) << host.error();
    EXPECT_STREQ(std::getenv("GDK_GL"), c.after_host);
    if (!c.user_value) {
      // GTK's GLX set-up is what loads Mesa's GLX driver.
      std::ifstream maps("/proc/self/maps");
      std::stringstream text;
      text << maps.rdbuf();
      EXPECT_EQ(text.str().find("libGLX_mesa"), std::string::npos);
    }
  }
  unsetenv("GDK_GL");
}
