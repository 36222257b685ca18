// Commands, the listener's roads and the exit against a disk that holds
// every write: quick commands answer, reads see every write queued before
// them from any road, and nothing queued is lost.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>

#include "app/exit_cleanup.hpp"
#include "commands/chat_commands/chat_commands.hpp"
#include "commands/settings/small_files.hpp"
#include "fakes/hue_bridge.hpp"
#include "fw/runtime.hpp"
#include "invoke_helpers.hpp"
#include "net/http.hpp"
#include "storage/files.hpp"
#include "storage/kept.hpp"
#include "support/eventually.hpp"
#include "support/held_disk.hpp"
#include "support/temp_home.hpp"

namespace corvane::commands {
void bind_chat_commands(dispatch::Bindings&);
void bind_chess(dispatch::Bindings&);
void bind_lib(dispatch::Bindings&);
void bind_settings(dispatch::Bindings&);
void bind_timeline(dispatch::Bindings&);
}  // namespace corvane::commands

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

using List = std::vector<std::string>;
using KeptList = std::shared_ptr<storage::kept_document<List>>;

// A list kept in `path`; `where` answers its path (the path itself unless given).
KeptList kept_list(const std::filesystem::path& path, storage::kept_document<List>::path_fn where = nullptr) {
  if (!where) where = [path]() -> std::expected<std::filesystem::path, std::string> { return path; };
  return std::make_shared<storage::kept_document<List>>(
      std::move(where),
      [path]() -> std::expected<List, std::string> { return storage::load_json_file_or<List>(path, {}); },
      [path](const List& v) { return storage::save_json_file(path, v); });
}

// "add" appends `v` to the list and answers once the change is written.
void bind_add(dispatch::Bindings& b, const KeptList& list) {
  b.sync("add", [list](std::string v) {
    return list->change([&](List& l) {
      l.push_back(v);
      return true;
    }).reply();
  }, dispatch::arg<std::string>("v"));
}

class SlowDisk : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // The list is kept in memory across homes: an earlier test's commands
    // would be listed in this one's.
    chat_commands::invalidate_commands_cache();
    auto b = std::make_shared<dispatch::Bindings>();
    commands::bind_chat_commands(*b);
    commands::bind_chess(*b);
    commands::bind_lib(*b);
    commands::bind_settings(*b);
    commands::bind_timeline(*b);
    d.emplace(make_dispatcher(b));
  }
  void TearDown() override {
    EXPECT_TRUE(dispatch::drain_commands(30s));
    http::reopen_requests();  // the exit's test refuses every later request of the process
    TempHome::TearDown();
  }
  // On a worker of the runtime, which hands its writes over (the listener's
  // road, and the hooks' and loops').
  template <class F>
  auto on_listener(F f) {
    return boost::asio::post(fw::Runtime::global().executor(), boost::asio::use_future(std::move(f))).get();
  }
  static nlohmann::json doc(int n) { return nlohmann::json::array({{{"name", "T"}, {"type", "countdown"}, {"duration", n}}}); }
  static nlohmann::json timers(int n) { return {{"timers", doc(n)}}; }

  std::optional<dispatch::Dispatcher> d;
};

TEST_F(SlowDisk, AQuickCommandAnswersWhileASaveWaitsAndReadsSeeTheSavesBeforeThem) {
  struct Call {
    const char* name;
    nlohmann::json args;
    std::unique_ptr<Pending> pending{};
  };
  Call calls[] = {
      {"start_chess_game", nlohmann::json::object()},  // saves the game
      {"timeline_reset", nlohmann::json::object()},    // saves the clock
      {"greet", {{"name", "Ada"}}},
      {"get_chess_state", nlohmann::json::object()},
      {"save_timers", timers(1)},
      {"save_timers", timers(2)},
      {"save_timers", timers(3)},
      {"load_timers", nlohmann::json::object()},
  };
  HeldDisk disk;
  std::promise<void> read;
  auto all_read = read.get_future();
  // As the driver reads its input.
  boost::asio::post(fw::Runtime::global().executor(), [&] {
    for (auto& c : calls) c.pending = start(*d, c.name, c.args);
    read.set_value();
  });
  struct Release {
    HeldDisk& disk;
    std::future<void>& all_read;
    ~Release() {
      disk.release();
      all_read.wait();
    }
  } release{disk, all_read};

  ASSERT_TRUE(disk.wait_for_writes());
  ASSERT_EQ(all_read.wait_for(30s), std::future_status::ready) << "the reader waited on the disk";
  for (auto& c : calls) ASSERT_TRUE(c.pending->handled) << c.name;
  // Answered while the disk still holds the first write: greet, the
  // commands that answer without their save's result, and the game's state
  // (its changes are handed over: memory keeps them, refused or not).
  for (int i : {0, 1, 2, 3}) ASSERT_TRUE(calls[i].pending->future.wait_for(30s) == std::future_status::ready)
      << calls[i].name << " waited on the disk";
  std::map<int, Reply> replies;
  for (int i : {0, 1, 2, 3}) replies[i] = *calls[i].pending->wait();
  EXPECT_EQ(replies[2].value, "Hello, Ada! Welcome to Vessrin Pro!");
  EXPECT_EQ(replies[3].value["status"], "InProgress");
  // A save that reports its failure answers once its write is done, and a
  // read of a file with writes on their way once they have landed.
  ASSERT_TRUE(dispatch::drain_commands(30s));  // every one ran
  for (int i : {4, 7}) EXPECT_EQ(calls[i].pending->future.wait_for(0s), std::future_status::timeout) << calls[i].name;

  disk.release();
  for (int i : {4, 5, 6, 7}) {
    auto r = calls[i].pending->wait(30s);
    ASSERT_TRUE(r) << calls[i].name;
    replies[i] = *r;
  }
  for (auto& [i, r] : replies) EXPECT_TRUE(r.ok) << calls[i].name << ": " << r.value;
  EXPECT_EQ(replies[0].value["status"], "InProgress");
  EXPECT_EQ(replies[7].value, doc(3));  // the newest save before it
  // The timers saves that waited behind the disk were written once, the newest.
  auto written = disk.written();
  EXPECT_EQ(std::count(written.begin(), written.end(), "timers.json"), 1) << ::testing::PrintToString(written);
  EXPECT_EQ(nlohmann::json::parse(slurp(app_data_file("timers.json"))), doc(3));
}

TEST_F(SlowDisk, AReadSeesEveryWriteQueuedBeforeItWhicheverRoadAsked) {
  HeldDisk disk;
  auto timers_file = app_data_file("timers.json");
  // A command's save, then a read on the listener's road.
  auto saved = start(*d, "save_timers", timers(1));
  ASSERT_TRUE(disk.wait_for_writes(1));
  EXPECT_EQ(nlohmann::json::parse(on_listener([&] { return storage::read_text_file(timers_file); }).value().value_or("")),
            doc(1));
  // A write on the listener's road, then a command's read.
  on_listener([] { storage::hand_over(settings::save_obs_config({"obs.example", 4460, std::nullopt})); });
  auto config = start(*d, "get_saved_obs_config", nlohmann::json::object());
  // A save superseded while it waits, then loads: each sees the newest save
  // before it, answered once it has landed.
  auto second = start(*d, "save_timers", timers(2));
  auto second_read = start(*d, "load_timers", nlohmann::json::object());
  auto third = start(*d, "save_timers", timers(3));
  auto third_read = start(*d, "load_timers", nlohmann::json::object());

  disk.release();
  EXPECT_EQ(config->wait(30s).value_or(Reply{}).value["host"], "obs.example");
  EXPECT_EQ(second_read->wait(30s).value_or(Reply{}).value, doc(2));
  EXPECT_EQ(third_read->wait(30s).value_or(Reply{}).value, doc(3));
  for (auto* p : {&saved, &second, &third}) EXPECT_TRUE((*p)->wait(30s).value_or(Reply{}).ok);
  EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  EXPECT_EQ(call(*d, "load_timers").value, doc(3));
  EXPECT_EQ(nlohmann::json::parse(slurp(home_file("obs_config.json")))["host"], "obs.example");
  auto written = disk.written();
  EXPECT_EQ(std::count(written.begin(), written.end(), "timers.json"), 2) << ::testing::PrintToString(written);
}

// A read sent right behind a change that the disk then refuses does not
// list it: it is answered once the write is refused, with what is on disk.
// A file read each time and a kept copy alike.
TEST_F(SlowDisk, AReadBehindARefusedChangeDoesNotListIt) {
  const auto command = [](const char* trigger) {
    return nlohmann::json{{"trigger", trigger}, {"response", "Hi {user}"}, {"description", ""},
                          {"cooldownSeconds", 0}, {"userCooldownSeconds", 0}};
  };
  ASSERT_TRUE(call(*d, "save_timers", timers(1)).ok);
  ASSERT_TRUE(call(*d, "add_chat_command", command("!hi")).ok);
  struct Road {
    const char* change;
    nlohmann::json args;
    const char* read;
    std::function<void(const nlohmann::json&)> check;
  };
  const Road roads[] = {
      {"save_timers", timers(2), "load_timers", [](const nlohmann::json& v) { EXPECT_EQ(v, doc(1)); }},
      {"add_chat_command", command("!yo"), "get_chat_commands",
       [](const nlohmann::json& v) {
         ASSERT_EQ(v.size(), 1u) << v;
         EXPECT_EQ(v[0]["trigger"], "!hi");
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.change);
    HeldDisk disk;
    auto changed = start(*d, road.change, road.args);
    ASSERT_TRUE(disk.wait_for_writes(1));
    auto read = start(*d, road.read, nlohmann::json::object());
    ASSERT_TRUE(dispatch::drain_commands(30s));  // the read ran, and answered nothing yet
    EXPECT_EQ(read->future.wait_for(0s), std::future_status::timeout);
    disk.fill();
    disk.release();
    EXPECT_FALSE(changed->wait(30s).value_or(Reply{true, {}}).ok);
    auto listed = read->wait(30s);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->ok) << listed->value;
    road.check(listed->value);
  }
}

boost::asio::awaitable<List> read_never_suspending(KeptList list) {
  co_return list->read().value_or(std::vector<std::string>{});
}

// The same in the dispatcher's floor, for each way a read runs: a sync
// command, a plain operation bound async, an awaitable that never suspends.
TEST_F(SlowDisk, EveryWayARunsWholeIsHeldBehindARefusedChange) {
  const auto path = home / "list.json";
  auto list = kept_list(path);
  const auto read = [list] { return list->read().value_or(List{}); };
  const auto read_awaitable = [list] { return read_never_suspending(list); };
  auto b = std::make_shared<dispatch::Bindings>();
  bind_add(*b, list);
  b->sync("list_sync", read);
  b->async("list_plain", read);
  b->async("list_awaitable", read_awaitable);
  auto toy = make_dispatcher(b);
  ASSERT_TRUE(call(toy, "add", {{"v", "a"}}).ok);
  for (const char* reader : {"list_sync", "list_plain", "list_awaitable"}) {
    SCOPED_TRACE(reader);
    HeldDisk disk;
    auto changed = start(toy, "add", nlohmann::json{{"v", "b"}});
    ASSERT_TRUE(disk.wait_for_writes(1));
    auto listed = start(toy, reader, nlohmann::json::object());
    ASSERT_TRUE(dispatch::drain_commands(30s));
    EXPECT_EQ(listed->future.wait_for(0s), std::future_status::timeout);
    disk.fill();
    disk.release();
    EXPECT_FALSE(changed->wait(30s).value_or(Reply{true, {}}).ok);
    EXPECT_EQ(listed->wait(30s).value_or(Reply{}).value, nlohmann::json::array({"a"}));
  }
  // On a good disk each read sees the change sent before it.
  auto added = start(toy, "add", nlohmann::json{{"v", "c"}});
  auto listed = start(toy, "list_awaitable", nlohmann::json::object());
  EXPECT_TRUE(added->wait(30s).value_or(Reply{}).ok);
  EXPECT_EQ(listed->wait(30s).value_or(Reply{}).value, nlohmann::json::array({"a", "c"}));
  EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
}

// A kept copy read while its write is on its way, and that write refused
// before the read has looked at what is on its way: the reply still waits
// and does not list the refused change.
TEST_F(SlowDisk, AKeptReadWhoseWriteIsRefusedAsItReadsDoesNotListIt) {
  const auto path = home / "list.json";
  std::optional<HeldDisk> disk;
  std::atomic<bool> refuse_on_next_path{false};
  // The document's path is asked for as the read goes on: the refusal lands there.
  auto list = kept_list(path, [&, path]() -> std::expected<std::filesystem::path, std::string> {
    if (refuse_on_next_path.exchange(false)) {
      disk->fill();
      disk->release();
      EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
    }
    return path;
  });
  auto b = std::make_shared<dispatch::Bindings>();
  bind_add(*b, list);
  b->sync("list", [list] { return list->read().value_or(List{}); });
  auto toy = make_dispatcher(b);
  ASSERT_TRUE(call(toy, "add", {{"v", "a"}}).ok);
  disk.emplace();
  auto changed = start(toy, "add", nlohmann::json{{"v", "b"}});
  ASSERT_TRUE(disk->wait_for_writes(1));
  refuse_on_next_path = true;
  auto listed = start(toy, "list", nlohmann::json::object());
  EXPECT_FALSE(changed->wait(30s).value_or(Reply{true, {}}).ok);
  EXPECT_EQ(listed->wait(30s).value_or(Reply{}).value, nlohmann::json::array({"a"}));
  disk.reset();
}

boost::asio::awaitable<int> act_never_suspending(KeptList list, std::shared_ptr<std::atomic<int>> acts) {
  (void)list->read();
  storage::acting();
  co_return ++*acts;
}

// A command that reads a document with a write on its way and acts outside
// the files (a chat line, a call, a child) is not run a second time when
// that write is refused: the act happens once.
TEST_F(SlowDisk, ACommandThatActsIsNotRunAgainBehindARefusedChange) {
  const auto path = home / "list.json";
  auto list = kept_list(path);
  auto acts = std::make_shared<std::atomic<int>>(0);
  auto b = std::make_shared<dispatch::Bindings>();
  bind_add(*b, list);
  b->sync("act_sync", [list, acts] {
    (void)list->read();
    storage::acting();
    return ++*acts;
  });
  b->async("act_awaitable", [list, acts] {
    auto op = act_never_suspending(list, acts);
    return op;
  });
  auto toy = make_dispatcher(b);
  ASSERT_TRUE(call(toy, "add", {{"v", "a"}}).ok);
  for (const char* actor : {"act_sync", "act_awaitable"}) {
    SCOPED_TRACE(actor);
    *acts = 0;
    HeldDisk disk;
    auto changed = start(toy, "add", nlohmann::json{{"v", "b"}});
    ASSERT_TRUE(disk.wait_for_writes(1));
    auto acted = start(toy, actor, nlohmann::json::object());
    disk.fill();
    disk.release();
    EXPECT_FALSE(changed->wait(30s).value_or(Reply{true, {}}).ok);
    EXPECT_EQ(acted->wait(30s).value_or(Reply{}).value, 1);
    ASSERT_TRUE(dispatch::drain_commands(30s));
    EXPECT_EQ(*acts, 1);
  }
}

// A batch sent without waiting on a good disk: each read sees the changes
// sent before it, in order.
TEST_F(SlowDisk, ReadsBehindABatchSeeTheBatch) {
  const auto command = [](std::string trigger) {
    return nlohmann::json{{"trigger", trigger}, {"response", "Hi {user}"}, {"description", ""},
                          {"cooldownSeconds", 0}, {"userCooldownSeconds", 0}};
  };
  std::vector<std::unique_ptr<Pending>> changes, reads;
  for (int i = 1; i <= 5; ++i) {
    changes.push_back(start(*d, "add_chat_command", command("!c" + std::to_string(i))));
    changes.push_back(start(*d, "save_timers", timers(i)));
    reads.push_back(start(*d, "get_chat_commands", nlohmann::json::object()));
    reads.push_back(start(*d, "load_timers", nlohmann::json::object()));
  }
  for (auto& c : changes) EXPECT_TRUE(c->wait(30s).value_or(Reply{}).ok);
  for (int i = 1; i <= 5; ++i) {
    auto listed = reads[2 * (i - 1)]->wait(30s).value_or(Reply{});
    EXPECT_EQ(listed.value.size(), static_cast<std::size_t>(i)) << listed.value;
    EXPECT_EQ(reads[2 * (i - 1) + 1]->wait(30s).value_or(Reply{}).value, doc(i));
  }
}

TEST_F(SlowDisk, TheListenerDoesNotWaitForACommandsWriteOfTheSameFile) {
  const auto command = [](const char* trigger) {
    return nlohmann::json{{"trigger", trigger}, {"response", "Hi {user}"}, {"description", ""},
                          {"cooldownSeconds", 0}, {"userCooldownSeconds", 0}};
  };
  ASSERT_TRUE(call(*d, "add_chat_command", command("!hi")).ok);
  std::future<std::vector<std::pair<std::string, std::string>>> replies;
  HeldDisk disk;
  // Waits for its write, which it queued holding the file's lock.
  auto adding = start(*d, "add_chat_command", command("!yo"));
  ASSERT_TRUE(disk.wait_for_writes(1));
  // A use on the listener's road: it reads the file, counts the use and writes it.
  replies = std::async(std::launch::async,
                       [&] { return on_listener([] { return chat_commands::match_chat_command("!hi", "amy"); }); });
  ASSERT_EQ(replies.wait_for(30s), std::future_status::ready) << "the listener waited for the command's write";
  EXPECT_EQ(replies.get().size(), 1u);
  EXPECT_EQ(adding->future.wait_for(0s), std::future_status::timeout);
  disk.release();
  ASSERT_TRUE(adding->wait(30s).value_or(Reply{}).ok);
  EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  auto listed = chat_commands::get_chat_commands();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);  // neither write lost the other's change
  EXPECT_EQ(listed->front().use_count, 1u);
}

TEST_F(SlowDisk, AFullDiskKeepsTheOldFileAndTheSaveSaysSo) {
  ASSERT_TRUE(call(*d, "save_timers", timers(1)).ok);
  {
    HeldDisk disk;
    disk.fill();
    disk.release();
    auto failed = call(*d, "save_timers", timers(2));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "Failed to write timers file: No space left on device");
    // Handed over: the listener goes on; the failure is the writer's to log.
    on_listener([] { storage::hand_over(settings::save_obs_config({"obs.example", 4460, std::nullopt})); });
    EXPECT_EQ(storage::drain_writes(), std::vector<std::string>{});
  }
  EXPECT_EQ(call(*d, "load_timers").value, doc(1));
  EXPECT_FALSE(std::filesystem::exists(home_file("obs_config.json")));
}

TEST_F(SlowDisk, AFileCommandDoesNotWaitBehindStalledRequests) {
  fakes::HueBridge silent;
  silent.set_silent(true);
  // Every thread of the blocking pool sends a request the fake never answers.
  std::atomic<int> sending{0}, done{0};
  for (int i = 0; i < 8; ++i)
    boost::asio::post(fw::Runtime::global().blocking_pool(), [&] {
      ++sending;
      (void)http::send({.url = "http://" + silent.address() + "/api/x/lights", .timeout = 60s});
      ++done;
    });
  ASSERT_TRUE(eventually([&] { return sending == 8; }));
  struct Unsilence {
    fakes::HueBridge& bridge;
    std::atomic<int>& done;
    ~Unsilence() {
      bridge.set_silent(false);
      eventually([&] { return done == 8; }, 60s);
    }
  } unsilence{silent, done};

  const auto sent = std::chrono::steady_clock::now();
  auto saved = start(*d, "save_timers", timers(1))->wait(30s);
  auto loaded = start(*d, "load_timers", nlohmann::json::object())->wait(30s);
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(done, 0) << "a request ended before the commands were answered";
  ASSERT_TRUE(saved && loaded);
  EXPECT_TRUE(saved->ok) << saved->value;
  EXPECT_EQ(loaded->value, doc(1));
  std::cout << "save and load with 8 stalled requests: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

TEST_F(SlowDisk, TheExitWritesWhatIsQueuedBehindASlowWrite) {
  HeldDisk disk;
  auto game = start(*d, "start_chess_game", nlohmann::json::object());
  ASSERT_TRUE(disk.wait_for_writes(1));
  ASSERT_TRUE(call(*d, "timeline_start").ok);
  auto paused = start(*d, "timeline_pause", nlohmann::json::object());
  // On the listener's road: handed over behind the held write.
  on_listener([] { storage::hand_over(settings::save_obs_config({"obs.example", 4460, std::nullopt})); });
  // The whole exit; the disk is let go well after its own fixed pauses: an
  // exit that does not wait for the writer has ended by then.
  std::atomic<bool> released{false};
  auto exited = std::async(std::launch::async, [] { return shell::exit_steps(); }).share();
  auto releaser = std::async(std::launch::async, [&, exited] {
    if (exited.wait_for(600ms) == std::future_status::ready) return;
    released = true;
    disk.release();
  });
  ASSERT_EQ(exited.wait_for(30s), std::future_status::ready);
  const bool released_before_the_end = released;
  disk.release();
  releaser.wait();
  EXPECT_TRUE(released_before_the_end) << "the exit ended while the disk still held its writes";
  EXPECT_TRUE(exited.get()) << "the exit was not orderly";
  // Read as they are on disk now, not through the writer.
  const auto on_disk = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    auto j = nlohmann::json::parse(in, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
  };
  EXPECT_EQ(on_disk(home_file("obs_config.json")).value("host", ""), "obs.example");
  EXPECT_EQ(on_disk(home_file("chess_game_state.json")).value("status", ""), "InProgress");
  const auto timeline = on_disk(home_file("timeline_data.json"));
  EXPECT_EQ(timeline.value("is_paused", false), true) << timeline.dump();
  EXPECT_TRUE(game->wait(30s));
  EXPECT_TRUE(paused->wait(30s));
}

}  // namespace
}  // namespace corvane::testing
