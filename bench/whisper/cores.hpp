#pragma once
// The cores a benchmark runs on (taskset): their measured FP32 multiply-add peak, and how
// busy other processes kept them while a figure was taken (the machine may be shared).
#include <functional>
#include <optional>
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

// The vectors the peak is measured with: CORVANE_BENCH_VECTORS when set, else "avx512f".
std::string peak_vectors();

// Of two measurements of one limit, the higher: other load only ever lowers one, so the
// higher of those taken just before and just after a figure is the nearer to the truth.
const FmaPeak& higher(const FmaPeak& a, const FmaPeak& b);

// What the usable cores read from memory side by side: each core streams a buffer of its own,
// several times the last-level cache, with plain vector loads.
struct ReadBandwidth {
  double gbps = 0;      // all the cores together, each at the rate of its p90 pass
  double got_gbps = 0;  // over the whole time: less when others share the cores
  int cores = 0;
  double buffer_mb = 0;  // each core's
};
ReadBandwidth measure_read_bandwidth(double seconds);
const ReadBandwidth& higher(const ReadBandwidth& a, const ReadBandwidth& b);

// Each usable core's 96 MB buffer for reading, filled once by that core and kept, so a figure
// can be measured in turn with the bandwidth, time after time, without filling it anew.
class ReadPasses {
 public:
  ReadPasses();
  ~ReadPasses();
  ReadPasses(const ReadPasses&) = delete;
  ReadPasses& operator=(const ReadPasses&) = delete;
  // Every core reads its buffer for `seconds`, side by side, 1 MB at a time: what the cores
  // read together, in GB/s, each at its median 1 MB (a slice the host took the core for
  // counts no more than a step it held up counts in a median step).
  double gbps(double seconds);

 private:
  std::vector<int> cpus_;
  std::vector<float*> buffers_;
};

// The middle of xs (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> xs);

// A figure and its limit measured in turn, `pairs` times: limit, figure, limit, ... limit, so
// the host's swing from one second to the next (on a shared machine the read bandwidth moves by
// half) falls on both alike, where a limit measured once before and once after a figure may
// catch a moment the figure never had. Each figure's share is of the mean of the two limits
// beside it; the median of the shares is kept (none above 100 %, as share_percent), and the
// limits' median.
struct PairedShare {
  std::optional<double> percent;
  double median_percent = 0;  // kept when it is no share: how far off it was
  double limit = 0;
  int pairs = 0;
};
PairedShare paired_share(int pairs, const std::function<double()>& limit, const std::function<double()>& figure);

// `achieved` as a percentage of `limit`; none when above 100 or the limit is not positive:
// no code runs faster than its cores' limit, so that limit was measured low (a failed
// measurement, not a figure).
std::optional<double> share_percent(double achieved, double limit);

// One floor's shares of several figures of the same work (a transcription as it came after
// another, after idle ...): each as share_percent, or none for all where the floor is above
// any one of them, whose limits were then measured low for every one.
std::vector<std::optional<double>> floor_shares(double floor, const std::vector<double>& figures);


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

// The page faults this process has taken so far that read no disk: fresh pages mapped in.
long minor_faults();

}  // namespace corvane::bench
