#pragma once
// The cores a benchmark runs on (taskset): their measured FP32 multiply-add peak, and how
// busy other processes kept them while a figure was taken (the machine may be shared).
#include <string>
#include <vector>

#include "fw/platform/clock.hpp"

namespace corvane::bench {

// The cores this process may run on.
std::vector<int> usable_cpus();

// The FP32 multiply-add peak: every core runs a register-blocked FMA loop for a fixed
// time, with the widest vectors it has (chosen at run time).
struct FmaPeak {
  double gflops = 0;      // all the cores together, each at the rate it reaches when it has the core
  double got_gflops = 0;  // what the loop got over the whole time: less when others share the cores
  int cores = 0;
  std::string isa;    // "avx512f", "avx2" or "scalar"
};

// With `widest`, no wider vectors than it names ("avx512f", "avx2" or "scalar"); the
// once-per-process figure takes CORVANE_BENCH_VECTORS as `widest` when it is set (a run that
// forces the AVX2 kernels on an AVX-512 machine is measured against the AVX2 peak).
FmaPeak measure_fma_peak(double seconds, const std::string& widest = "avx512f");

// The measurement once per process (the first call pays for it).
const FmaPeak& fma_peak();

// What the usable cores read from memory side by side: each core streams a buffer of its own,
// several times the last-level cache, with plain vector loads.
struct ReadBandwidth {
  double gbps = 0;      // all the cores together, each at the rate of its p90 pass
  double got_gbps = 0;  // over the whole time: less when others share the cores
  int cores = 0;
  double buffer_mb = 0;  // each core's
};
ReadBandwidth measure_read_bandwidth(double seconds);
// The measurement once per process.
const ReadBandwidth& read_bandwidth();


// From construction to busy_share(): the share of the usable cores' time that other
// processes (and the hypervisor) took, 0 to 1, from /proc/stat less this process's own CPU time.
class OtherLoad {
 public:
  OtherLoad();
  double busy_share() const;

 private:
  struct Sample {
    double busy_s = 0, idle_s = 0, self_s = 0;
  };
  static Sample sample();
  Sample start_;
};

using fw::platform::process_cpu_seconds;

// The 1-minute load average of the machine.
double load_average();

}  // namespace corvane::bench
