#pragma once
// Where an encoder run spends its time: scopes and parallel calls charge their wall and CPU
// time and their work to one kind of layer of the profile active on the calling thread.
#include <array>
#include <chrono>
#include <mutex>

#include "fw/platform/clock.hpp"
#include "whisper/network.hpp"

namespace corvane::whisper {

using Clock = std::chrono::steady_clock;
using Kind = EncoderProfile::Kind;

// The profile of the encoder running on this thread, if one was asked for.
extern thread_local EncoderProfile* t_profile;

using fw::platform::process_cpu_seconds;
using fw::platform::thread_cpu_seconds;

// Adds its scope's wall and CPU time and `flops` to one kind of the active profile.
class Timed {
 public:
  Timed(Kind kind, double flops) : profile_(t_profile), kind_(kind) {
    if (!profile_) return;
    profile_->flops[kind] += flops;
    start_ = Clock::now();
    cpu_start_ = process_cpu_seconds();
  }
  ~Timed() {
    if (!profile_) return;
    profile_->seconds[kind_] += std::chrono::duration<double>(Clock::now() - start_).count();
    profile_->cpu_seconds[kind_] += process_cpu_seconds() - cpu_start_;
  }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  EncoderProfile* profile_;
  Kind kind_;
  Clock::time_point start_;
  double cpu_start_ = 0;
};

// For one parallel call whose tasks each run several steps: its wall and CPU time are
// charged to the steps' kinds in proportion to the wall and CPU time the tasks spent in each.
template <int N>
class StepTimes {
 public:
  StepTimes() : profile_(t_profile), start_(Clock::now()), cpu_start_(profile_ ? process_cpu_seconds() : 0) {}

  // One task's stopwatch: mark(i) charges the time since the previous mark to step i.
  class Task {
   public:
    explicit Task(StepTimes& owner) : owner_(owner) {
      if (!owner_.profile_) return;
      lap_ = Clock::now();
      cpu_lap_ = thread_cpu_seconds();
    }
    void mark(int step) {
      if (!owner_.profile_) return;
      const auto now = Clock::now();
      const double cpu = thread_cpu_seconds();
      wall_[step] += std::chrono::duration<double>(now - lap_).count();
      cpu_[step] += cpu - cpu_lap_;
      lap_ = now;
      cpu_lap_ = cpu;
    }
    ~Task() {
      if (!owner_.profile_) return;
      std::lock_guard lock(owner_.mutex_);
      for (int i = 0; i < N; ++i) {
        owner_.wall_[i] += wall_[i];
        owner_.cpu_[i] += cpu_[i];
      }
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

   private:
    StepTimes& owner_;
    std::array<double, N> wall_{}, cpu_{};
    Clock::time_point lap_;
    double cpu_lap_ = 0;
  };

  // After the parallel call.
  void charge(const std::array<Kind, N>& kinds, const std::array<double, N>& flops) {
    if (!profile_) return;
    const double wall = std::chrono::duration<double>(Clock::now() - start_).count();
    const double cpu = process_cpu_seconds() - cpu_start_;
    double wall_sum = 0, cpu_sum = 0;
    for (int i = 0; i < N; ++i) wall_sum += wall_[i], cpu_sum += cpu_[i];
    for (int i = 0; i < N; ++i) {
      profile_->seconds[kinds[i]] += wall_sum > 0 ? wall * wall_[i] / wall_sum : wall / N;
      profile_->cpu_seconds[kinds[i]] += cpu_sum > 0 ? cpu * cpu_[i] / cpu_sum : cpu / N;
      profile_->flops[kinds[i]] += flops[i];
    }
  }

 private:
  EncoderProfile* profile_;
  Clock::time_point start_;
  double cpu_start_;
  std::mutex mutex_;
  std::array<double, N> wall_{}, cpu_{};
};

}  // namespace corvane::whisper
