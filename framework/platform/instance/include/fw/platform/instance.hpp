#pragma once
// One running copy of a program per user, found by the user and the program
// alone (never by the environment: another $XDG_RUNTIME_DIR, or none, finds
// the same one): the first start holds an abstract socket named by the
// user's id and the program's executable for as long as it runs, and answers
// it; a later start asks it to show its window instead of starting a second
// copy. Where another user holds that name, the lock and a socket in the
// program's private runtime folder stand in (the first of
// `app_instance_folders` that can be used). A start that can hold no lock,
// or only one in a folder its own environment names, never runs beside a
// copy of this program that runs: that copy is the running instance.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fw::platform {

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;  // stops answering and lets the lock go
  // Runs `show` on the socket's thread for every show request from now on;
  // a request before it is answered all the same (the window shows itself).
  virtual void on_show(std::function<void()> show) = 0;
  // No more answers; the lock stays held until the process ends.
  virtual void stop_answering() = 0;
};

struct InstanceClaim {
  enum class Outcome {
    Holder,        // this start holds the lock: it is the running instance now
    AskedRunning,  // another holds it and answered the request to show its window
    NoAnswer,      // another holds it but did not answer within the patience
    NoFolder,      // no usable folder (or lock) to decide with, and no other copy runs: `reason`
    RunningUnasked,  // a copy started before this one runs, with no lock found to ask it by: `reason`
  };
  Outcome outcome = Outcome::NoFolder;
  std::unique_ptr<InstanceLock> lock;  // Holder
  std::uint32_t running_pid = 0;       // AskedRunning, RunningUnasked
  std::string reason;                  // NoFolder; Holder whose socket could not be served
  std::string in_folder;               // Holder: why the lock is the runtime folder's, when it is
};

// Takes the lock, or asks its holder to show its window; tries again for
// `patience` while the holder does not answer (starting, or exiting).
InstanceClaim claim_instance(std::chrono::milliseconds patience);

// The process that answers this program's instance socket within `limit`;
// none when none answers; why, when there is no folder to ask in.
std::expected<std::optional<std::uint32_t>, std::string> answering_instance(std::chrono::milliseconds limit);

// Whether process `pid` may hold this program's instance, answering or not:
// false only when its open files show it holds neither the name nor the
// folder's lock.
bool may_hold_instance(std::uint32_t pid);

}  // namespace fw::platform
