/*
 * Plays the ports layer from plain fields that a test fills in before the call and reads
 * afterwards. A port leads through `listeners` to process ids, and an id leads through `processes`
 * to the identity that a held process reports. No lock guards the fields, so they are for use from
 * one thread at a time.
 */
#pragma once
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fw/platform/ports.hpp"

namespace fw::platform {

// A table of listeners and processes; records the processes it ended.
class FakePorts : public Ports {
 public:
  struct Process {
    std::filesystem::path executable;
    bool same_user = true;
  };
  // Port to process id; one port may have several. An id without an entry in `processes` acts as a
  // process that ended before it could be opened.
  std::multimap<std::uint16_t, std::uint32_t> listeners;
  std::map<std::uint32_t, Process> processes;
  std::uint32_t self = 100;
  std::optional<std::filesystem::path> self_executable = std::filesystem::path("/opt/corvane/corvane");
  std::vector<std::uint32_t> killed;
  // What running_instance() answers.
  std::expected<std::optional<std::uint32_t>, std::string> instance = std::optional<std::uint32_t>{};
  int instance_asked = 0;
  // The processes that hold an instance lock.
  std::vector<std::uint32_t> lock_holders;

  std::vector<std::uint32_t> listener_pids(std::uint16_t port) override {
    std::vector<std::uint32_t> pids;
    for (auto [first, last] = listeners.equal_range(port); first != last; ++first) pids.push_back(first->second);
    return pids;
  }
  std::uint32_t own_pid() override { return self; }
  std::optional<std::filesystem::path> own_executable() override { return self_executable; }
  std::unique_ptr<HeldProcess> open_process(std::uint32_t pid) override {
    auto it = processes.find(pid);
    if (it == processes.end()) return nullptr;
    return std::make_unique<Held>(*this, pid, it->second);
  }
  std::expected<std::optional<std::uint32_t>, std::string> running_instance() override {
    ++instance_asked;
    return instance;
  }
  bool may_hold_instance(std::uint32_t pid) override { return std::ranges::find(lock_holders, pid) != lock_holders.end(); }

 private:
  // Keeps its own copy of the process entry but a reference to the FakePorts, which must outlive
  // it.
  struct Held : HeldProcess {
    Held(FakePorts& o, std::uint32_t p, Process pr) : owner(o), pid(p), process(std::move(pr)) {}
    std::filesystem::path executable() const override { return process.executable; }
    bool same_user_as_us() const override { return process.same_user; }
    // Only records the id: the listener and process entries stay, so a later lookup still finds
    // them.
    void kill() override { owner.killed.push_back(pid); }
    FakePorts& owner;
    std::uint32_t pid;
    Process process;
  };
};

}  // namespace fw::platform
