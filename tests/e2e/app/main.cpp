// The framework's test application: the real window with a small fake
// product, for the WebDriver tests. Automation is only ever enabled here.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "config/app_context.hpp"
#include "fw/app.hpp"
#include "fw/hosts.hpp"
#include "fw/platform/fake_dialogs.hpp"
#include "fw/platform/fake_opener.hpp"
#include "fw/plugins.hpp"

// Runs one real WebKit window over a small set of commands for WebDriver tests. main builds the
// host from its options, then gives a Builder that host, the fake opener and dialog plugins, the
// command handler and a setup step that shows the window, and runs the result. Plugins and handler
// share the same two fakes, so a command can report what the plugins recorded.
fw::AssetSet e2e_assets();

int main(int argc, char** argv) {
  fw::WebkitHostOptions options;
  options.software_rendering = true;
  options.ephemeral = true;
  options.automation_name = "fw-test-app";
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  auto host = fw::make_webkit_host(options);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }

  auto opener = std::make_shared<fw::platform::FakeOpener>();
  auto dialogs = std::make_shared<fw::platform::FakeDialogs>();
  fw::Builder builder;
  // The builder takes the host over here, so `host` must not be used below.
  builder.host(std::move(*host));
  builder.plugin(std::make_unique<fw::OpenerPlugin>(opener));
  builder.plugin(std::make_unique<fw::DialogPlugin>(dialogs));
  builder.invoke_handler([opener, dialogs](fw::Invoke&& inv) {
    // Copied out before a branch moves inv into a thread, so each thread has its own arguments. A
    // payload that is not JSON becomes null.
    const fw::Json args = std::holds_alternative<fw::Json>(inv.payload) ? std::get<fw::Json>(inv.payload) : fw::Json();
    if (inv.command == "echo") {
      inv.responder.resolve(args);
      return true;
    }
    if (inv.command == "emit_event") {
      // From another thread, as back-end tasks emit.
      std::thread([inv = std::move(inv), args]() mutable {
        inv.app->emit(args.value("event", "test-event"), args.value("payload", fw::Json()));
        // Resolved on this thread, after emit has returned, because the responder moved here along
        // with inv.
        inv.responder.resolve(nullptr);
      }).detach();
      return true;
    }
    if (inv.command == "emit_burst") {
      // `count` events as fast as a back-end task can send them, then the reply.
      std::thread([inv = std::move(inv), args]() mutable {
        const int count = args.value("count", 0);
        // With count 3 the events carry 0, 1, 2, so a lost or swapped one shows. Without a count
        // none is sent and only the reply follows.
        for (int i = 0; i < count; ++i) inv.app->emit(args.value("event", "test-event"), fw::Json(i));
        inv.responder.resolve(nullptr);
      }).detach();
      return true;
    }
    if (inv.command == "emit_ordered_event") {
      // Keys out of alphabetical order, as a record's declaration may have them.
      inv.app->emit("test-event", fw::ReplyJson{{"zeta", 1}, {"alpha", 2}, {"mid", 3}});
      inv.responder.resolve(nullptr);
      return true;
    }
    if (inv.command == "opened_urls") {
      inv.responder.resolve(opener->opened());
      return true;
    }
    if (inv.command == "dialog_messages") {
      fw::Json out = fw::Json::array();
      for (const auto& m : dialogs->messages()) out.push_back(m.message);
      inv.responder.resolve(out);
      return true;
    }
    return false;
  });
  builder.setup([](fw::App& app) -> std::expected<void, std::string> {
    app.host().show("main");
    return {};
  });

  auto app = builder.build(corvane::build_app_context(e2e_assets()));
  if (!app) {
    std::fprintf(stderr, "building the app failed: %s\n", app.error().c_str());
    return 101;
  }
  return (*app)->run();
}
