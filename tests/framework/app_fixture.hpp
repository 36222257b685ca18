/*
 * Lets a test send commands to a running application and read each answer as a plain value. The
 * constructor returns once the loop has reported Ready, call() turns the reply callback into a
 * blocking wait, and the destructor ends the loop before the application is destroyed.
 */
#pragma once
// An app on the headless host with its loop running on a thread of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "config/app_context.hpp"
#include "fw/app.hpp"
#include "fw/hosts.hpp"

struct Reply {
  bool ok = false;
  fw::Json value;
};

class RunningApp {
 public:
  explicit RunningApp(fw::Builder builder) {
    auto host = std::make_unique<fw::HeadlessHost>();
    // Borrowed: the builder takes ownership on the next line.
    host_ = host.get();
    builder.host(std::move(host));
    auto built = builder.build(corvane::build_app_context(fw::AssetSet()));
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
    std::promise<void> ready;
    auto started = ready.get_future();
    loop_ = std::thread([this, &ready] {
      app_->run([&](fw::App&, fw::RunEvent e) {
        if (e == fw::RunEvent::Ready) ready.set_value();
      });
    });
    started.wait();
  }
  ~RunningApp() {
    app_->exit(0);
    loop_.join();
  }

  // Invokes and waits for the one reply.
  Reply call(const std::string& cmd, fw::Json args = fw::Json::object(), fw::Caller caller = {}) {
    // Shared with the callback, so a reply that arrives after the time limit still finds its
    // promise alive.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    auto future = promise->get_future();
    app_->dispatch(fw::make_invoke(app_.get(), caller, cmd, std::move(args), [promise, count](bool ok, fw::Json v) {
      // A promise takes one value and throws on a second, so later replies are dropped.
      if ((*count)++ == 0) promise->set_value(Reply{ok, std::move(v)});
    }));
    // A hang check, sized for a loaded machine.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Reply{false, "no reply"};
    return future.get();
  }

  fw::App& app() { return *app_; }
  fw::HeadlessHost& host() { return *host_; }

 private:
  fw::HeadlessHost* host_ = nullptr;
  std::unique_ptr<fw::App> app_;
  std::thread loop_;
};
