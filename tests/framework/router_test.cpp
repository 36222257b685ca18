/*
 * Checks the framework's command routing, its event functions and an app's life from setup to exit
 * code. The routing tests start an app from one shared builder, send it commands by name and
 * compare each reply's ok flag and value with what the handler or plugin should give. The event
 * tests follow payloads between pages, backend listeners and the headless host's record. The
 * lifecycle tests register host, state and setup before building, because the run depends on all
 * three.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app_fixture.hpp"
#include "fw/plugins.hpp"

namespace {

struct Counter {
  int value = 0;
};

// A plugin that serves one function and declines the rest.
class EchoPlugin : public fw::Plugin {
 public:
  // This name is the part of a command between "plugin:" and "|", so "plugin:dialog|message"
  // arrives here with function "message". It is also the key by which a second plugin is refused.
  std::string_view name() const override { return "dialog"; }
  bool handle(fw::App&, const std::string& function, fw::Invoke& invoke) override {
    // Declining leaves the responder untouched; the caller then gets the "not supported on this
    // platform" rejection.
    if (function != "message") return false;
    invoke.responder.resolve("served");
    return true;
  }
};

// Each command stands for one way a handler can behave. The returned bool says whether the name
// was recognised, and false ends in "Command ... not found".
fw::Builder product_builder() {
  fw::Builder b;
  b.invoke_handler([](fw::Invoke&& inv) {
    if (inv.command == "echo") {
      // std::get throws when the payload holds another alternative, so this command must be called
      // with JSON.
      inv.responder.resolve(std::get<fw::Json>(inv.payload));
      return true;
    }
    if (inv.command == "twice") {
      // The first reply wins: the reject that follows must change nothing, and the caller sees ok
      // with "first".
      inv.responder.resolve("first");
      inv.responder.reject("second");
      return true;
    }
    if (inv.command == "forgets") return true;  // handled, but drops the reply
    if (inv.command == "async") {
      // The invoke moves into the thread, so the reply can come after the handler has returned
      // true. Nothing here may use inv after the move.
      std::thread([inv = std::move(inv)]() mutable { inv.responder.resolve(42); }).detach();
      return true;
    }
    if (inv.command == "throws") throw std::runtime_error("it broke");
    return false;
  });
  b.plugin(std::make_unique<EchoPlugin>());
  return b;
}

TEST(Router, ProductCommandsReachTheHandler) {
  RunningApp app(product_builder());
  auto r = app.call("echo", {{"a", 1}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, fw::Json({{"a", 1}}));
  EXPECT_EQ(app.call("async").value, 42);
}

TEST(Router, UnknownNamesAreRejectedAsNotFound) {
  RunningApp app(product_builder());
  // Names match exactly, by case and by spaces. The empty name gives "Command  not found" with two
  // spaces, as nothing stands between them.
  for (const char* name : {"x", "Echo", " echo", "echo ", ""}) {
    auto r = app.call(name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, fw::Json(std::string("Command ") + name + " not found"));
  }
}

TEST(Router, EveryInvokeGetsExactlyOneReply) {
  RunningApp app(product_builder());
  auto twice = app.call("twice");
  EXPECT_TRUE(twice.ok);
  EXPECT_EQ(twice.value, "first");
  auto forgets = app.call("forgets");
  EXPECT_FALSE(forgets.ok);
  EXPECT_EQ(forgets.value, "command forgets ended without a reply");
  auto throws = app.call("throws");
  EXPECT_FALSE(throws.ok);
  EXPECT_EQ(throws.value, "it broke");
}

TEST(Router, PluginCallsAreCheckedThenServedOrUnsupported) {
  RunningApp app(product_builder());
  EXPECT_EQ(app.call("plugin:dialog|message").value, "served");
  // Permission is checked before the plugin is asked: this plugin would decline save as it does
  // open, yet the reply is "not allowed".
  auto save = app.call("plugin:dialog|save");
  EXPECT_FALSE(save.ok);
  EXPECT_EQ(save.value, "dialog.save not allowed");
  auto open = app.call("plugin:dialog|open");  // allowed, declined by this plugin
  EXPECT_EQ(open.value, "dialog.open is not supported on this platform");
  auto title = app.call("plugin:window|title");  // allowed, no plugin for it
  EXPECT_EQ(title.value, "window.title is not supported on this platform");
  // The same function was served above for the default caller, so permission depends on who calls
  // as well as on the name.
  auto popout = app.call("plugin:dialog|message", {}, fw::Caller{"chat-popout", true});
  EXPECT_EQ(popout.value, "dialog.message not allowed");
  // Without a "|" the whole rest counts as the plugin name and the function is empty, which leaves
  // the trailing dot in "nonsense.".
  EXPECT_EQ(app.call("plugin:nonsense").value, "nonsense. not allowed");
  // "plugin:" names never reach the product's handler.
  EXPECT_EQ(app.call("plugin:echo|x").value, "echo.x not allowed");
}

TEST(Events, PagesListenAndEmitThroughTheEventFunctions) {
  RunningApp app(product_builder());
  std::atomic<int> backend_seen{0};
  fw::Json backend_payload;
  app.app().listen("focus-mode-toggle", [&](const fw::Json& p) {
    // Written before the atomic counter rises, so a thread that reads 1 from the counter also sees
    // this payload.
    backend_payload = p;
    ++backend_seen;
  });
  auto id = app.call("plugin:event|listen", {{"event", "chat-message"}});
  ASSERT_TRUE(id.ok);
  EXPECT_TRUE(id.value.is_number_unsigned());
  EXPECT_TRUE(app.call("plugin:event|emit", {{"event", "focus-mode-toggle"}}).ok);
  EXPECT_EQ(backend_seen, 1);
  EXPECT_TRUE(backend_payload.is_null());
  app.app().emit("chat-message", {{"text", "hi"}});
  const auto events = app.host().page_events();
  // The page's emit and the backend's emit land in one record, in the order sent.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "focus-mode-toggle");
  EXPECT_EQ(events[1].event, "chat-message");
  EXPECT_EQ(events[1].payload, fw::Json({{"text", "hi"}}));
  EXPECT_TRUE(app.call("plugin:event|unlisten", {{"event", "chat-message"}, {"eventId", id.value}}).ok);
  EXPECT_TRUE(app.call("plugin:event|emit_to", {{"target", "main"}, {"event", "x"}, {"payload", 1}}).ok);
  EXPECT_EQ(app.host().page_events().back().label, "main");
}

// The driver's host runs for hours: events a sink takes are not kept, and
// what is kept without one stays within its bound, newest last.
TEST(Events, TheHeadlessHostKeepsNoEventASinkTookAndABoundedTailOtherwise) {
  struct Case {
    bool sink;
    std::size_t kept;
  };
  // With no sink, the 500 events over the bound push out the oldest 500. Payloads count from 0, so
  // the newest kept is sent - 1.
  const std::size_t sent = fw::HeadlessHost::kKeptPageEvents + 500;
  for (const auto& c : {Case{true, 0}, Case{false, fw::HeadlessHost::kKeptPageEvents}}) {
    fw::HeadlessHost host;
    std::size_t taken = 0;
    if (c.sink) host.on_page_event([&](const fw::HeadlessHost::PageEvent&) { ++taken; });
    for (std::size_t i = 0; i < sent; ++i) host.emit_to_pages("", "chat-message", fw::ReplyJson(i));
    const auto kept = host.page_events();
    ASSERT_EQ(kept.size(), c.kept) << c.sink;
    EXPECT_EQ(taken, c.sink ? sent : 0);
    if (!kept.empty()) { EXPECT_EQ(kept.back().payload, fw::ReplyJson(sent - 1)); }
  }
  fw::HeadlessHost host;
  ASSERT_TRUE(host.create_window({.label = "popup"}));
  // These shows alone fill the bound, so the hide after them fits only if an older entry is
  // dropped.
  for (std::size_t i = 0; i < fw::HeadlessHost::kKeptOperations; ++i) host.show("popup");
  host.hide("popup");
  const auto ops = host.operations();
  EXPECT_EQ(ops.size(), fw::HeadlessHost::kKeptOperations);
  EXPECT_EQ(ops.back(), "hide popup");
}

TEST(Events, BadEventNamesAndUnlistenedIdsAreHandled) {
  RunningApp app(product_builder());
  for (const fw::Json& bad : {fw::Json("has space"), fw::Json(""), fw::Json(3), fw::Json()}) {
    auto r = app.call("plugin:event|listen", {{"event", bad}});
    EXPECT_FALSE(r.ok) << bad;
  }
  auto r = app.call("plugin:event|unlisten", {{"event", "a"}});
  EXPECT_FALSE(r.ok);
  int calls = 0;
  auto id = app.app().listen("a", [&](const fw::Json&) { ++calls; });
  app.app().unlisten(id);
  app.app().emit("a", nullptr);
  EXPECT_EQ(calls, 0);
}

TEST(AppLifecycle, SetupRunsBeforeReadyAndExitIsReported) {
  std::vector<std::string> seen;
  fw::Builder b;
  auto host = std::make_unique<fw::HeadlessHost>();
  // Taken before ownership moves to the builder, as the test still needs to inspect the host
  // afterwards.
  auto* h = host.get();
  b.host(std::move(host));
  b.manage(std::make_shared<Counter>(Counter{7}));
  b.setup([&](fw::App& app) -> std::expected<void, std::string> {
    seen.push_back("setup");
    EXPECT_EQ(app.state<Counter>()->value, 7);
    return {};
  });
  auto app = b.build(corvane::build_app_context(fw::AssetSet()));
  ASSERT_TRUE(app);
  // Building already creates the main window, but it stays hidden at this point.
  EXPECT_EQ(h->operations(), std::vector<std::string>{"create main"});
  EXPECT_FALSE(h->is_visible("main"));
  const int code = (*app)->run([&](fw::App& a, fw::RunEvent e) {
    seen.push_back(e == fw::RunEvent::Ready ? "ready" : e == fw::RunEvent::ExitRequested ? "exit requested" : "exit");
    // Asking to exit from within Ready still delivers both exit events before run returns 3.
    if (e == fw::RunEvent::Ready) a.exit(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"setup", "ready", "exit requested", "exit"}));
}

TEST(AppLifecycle, FailingSetupEndsTheProcess) {
  // The statement runs in a child process, so its exit does not end the test program; the pattern
  // is matched against the child's stderr.
  EXPECT_EXIT(
      {
        fw::Builder b;
        b.host(std::make_unique<fw::HeadlessHost>());
        b.setup([](fw::App&) -> std::expected<void, std::string> { return std::unexpected(std::string("no plugin")); });
        auto app = b.build(corvane::build_app_context(fw::AssetSet()));
        (*app)->run([](fw::App&, fw::RunEvent e) {
          // This line would break the anchored pattern below, so a match also proves Ready was not
          // reported.
          if (e == fw::RunEvent::Ready) std::fprintf(stderr, "ready seen\n");
        });
      },
      testing::ExitedWithCode(101), "^Failed to setup app: no plugin\n$");
}

// State is keyed by type, so two separate Counter objects collide, and the second manage exits
// with 101 before anything is built.
TEST(AppLifecycle, SecondStateOfOneTypeIsFatal) {
  EXPECT_EXIT(
      {
        fw::Builder b;
        b.manage(std::make_shared<Counter>());
        b.manage(std::make_shared<Counter>());
      },
      testing::ExitedWithCode(101), "already managed");
}

TEST(AppLifecycle, PluginsAreAddedOnceByName) {
  RunningApp app(product_builder());
  // A new object, but its name is already taken by the builder's plugin, so it is refused with an
  // error rather than replacing the first.
  auto again = app.app().add_plugin(std::make_unique<EchoPlugin>());
  EXPECT_FALSE(again);
  EXPECT_EQ(again.error(), "plugin dialog is already added");
  EXPECT_TRUE(app.app().add_plugin(std::make_unique<fw::ProcessPlugin>()));
  EXPECT_NE(app.app().plugin("process"), nullptr);
}

}  // namespace
