#include "cores.hpp"

#include <immintrin.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvane::bench {
namespace {

// Independent accumulators: enough to cover the FMA latency times the units (4 cycles x 2
// units on the cores of today) with room to spare, and few enough to stay in registers.
constexpr int kChains = 12;
constexpr long kRound = 4096;  // iterations between clock checks

// Each call: kRound iterations of kChains FMAs on `lanes`-wide vectors.
using Loop = double (*)(float seed);

__attribute__((target("avx512f"))) double loop_avx512(float seed) {
  __m512 acc[kChains * 2];
  const __m512 a = _mm512_set1_ps(0.999999f), b = _mm512_set1_ps(1e-7f);
  for (int i = 0; i < kChains * 2; ++i) acc[i] = _mm512_set1_ps(seed + float(i));
  for (long r = 0; r < kRound; ++r)
#pragma GCC unroll 32
    for (int i = 0; i < kChains * 2; ++i) acc[i] = _mm512_fmadd_ps(acc[i], a, b);
  __m512 s = acc[0];
  for (int i = 1; i < kChains * 2; ++i) s = _mm512_add_ps(s, acc[i]);
  float out[16];
  _mm512_storeu_ps(out, s);
  double t = 0;
  for (float v : out) t += v;
  return t;
}

__attribute__((target("avx2,fma"))) double loop_avx2(float seed) {
  __m256 acc[kChains];
  const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
  for (int i = 0; i < kChains; ++i) acc[i] = _mm256_set1_ps(seed + float(i));
  for (long r = 0; r < kRound; ++r)
#pragma GCC unroll 32
    for (int i = 0; i < kChains; ++i) acc[i] = _mm256_fmadd_ps(acc[i], a, b);
  __m256 s = acc[0];
  for (int i = 1; i < kChains; ++i) s = _mm256_add_ps(s, acc[i]);
  float out[8];
  _mm256_storeu_ps(out, s);
  double t = 0;
  for (float v : out) t += v;
  return t;
}

double loop_scalar(float seed) {
  float acc[kChains];
  for (int i = 0; i < kChains; ++i) acc[i] = seed + float(i);
  for (long r = 0; r < kRound; ++r)
#pragma GCC unroll 32
    for (int i = 0; i < kChains; ++i) acc[i] = acc[i] * 0.999999f + 1e-7f;
  double t = 0;
  for (float v : acc) t += v;
  return t;
}


}  // namespace

std::vector<int> usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  if (cpus.empty()) cpus.push_back(0);
  return cpus;
}

// The calling thread held to one core, so the cores run side by side as the engine's pool does.
static void pin_to(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof one, &one);
}

// body(i) on a thread of its own held to cpus[i], all at once, so the cores run side by side
// as the engine's pool does; joined.
template <class Body>
static void on_each_core(const std::vector<int>& cpus, Body body) {
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cpus.size(); ++i)
    threads.emplace_back([&, i] {
      pin_to(cpus[i]);
      body(i);
    });
  for (auto& t : threads) t.join();
}

// One window for `cores` threads, opened by the last of them to arrive: none starts before
// every one is on its core, and each stops at its first slice past the same end.
class SharedDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  struct Window {
    Clock::time_point start, end;
  };
  SharedDeadline(std::size_t cores, double seconds)
      : cores_(cores), span_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))) {}
  Window arrive() {
    if (ready_.fetch_add(1) + 1 == cores_) ticks_.store((Clock::now() + span_).time_since_epoch().count());
    while (ticks_.load() == 0) std::this_thread::yield();
    const Clock::time_point end{Clock::duration(ticks_.load())};
    return {end - span_, end};
  }

 private:
  const std::size_t cores_;
  const Clock::duration span_;
  std::atomic<std::size_t> ready_ = 0;
  std::atomic<Clock::rep> ticks_ = 0;  // 0 until the last arrives
};

FmaPeak measure_fma_peak(double seconds, const std::string& widest) {
  FmaPeak peak;
  Loop loop = loop_scalar;
  double flops_per_call = 2.0 * kChains * kRound;
  __builtin_cpu_init();
  const bool avx512 = widest == "avx512f", avx2 = avx512 || widest == "avx2";
  if (avx512 && __builtin_cpu_supports("avx512f")) {
    loop = loop_avx512, peak.isa = "avx512f", flops_per_call *= 16 * 2;
  } else if (avx2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    loop = loop_avx2, peak.isa = "avx2", flops_per_call *= 8;
  } else {
    peak.isa = "scalar";
  }
  const auto cpus = usable_cpus();
  peak.cores = int(cpus.size());
  std::vector<double> rates(cpus.size()), got(cpus.size());
  std::atomic<double> sink = 0;
  SharedDeadline deadline(cpus.size(), seconds);
  on_each_core(cpus, [&](std::size_t i) {
    // The rate of each ~1 ms slice: on a shared core some slices lose time to other
    // processes, so the core's own rate is a high percentile of them, not their mean.
    using Clock = SharedDeadline::Clock;
    constexpr int kCallsPerSlice = 100;
    const auto window = deadline.arrive();
    std::vector<double> slices;
    double s = 0;
    auto now = Clock::now();
    // One slice at the least: a core given back only after the end still has a rate.
    do {
      const auto begin = now;
      for (int c = 0; c < kCallsPerSlice; ++c) s += loop(float(c & 7));
      now = Clock::now();
      slices.push_back(kCallsPerSlice * flops_per_call / std::chrono::duration<double>(now - begin).count());
    } while (now < window.end);
    std::sort(slices.begin(), slices.end());
    rates[i] = slices[slices.size() * 9 / 10];
    // Over the whole window: time the host kept the core from it before its first slice counts.
    double flops = double(slices.size()) * kCallsPerSlice * flops_per_call;
    got[i] = flops / std::chrono::duration<double>(now - window.start).count();
    sink = sink + s;
  });
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    peak.gflops += rates[i] / 1e9;
    peak.got_gflops += got[i] / 1e9;
  }
  return peak;
}

std::string peak_vectors() {
  const char* widest = std::getenv("CORVANE_BENCH_VECTORS");
  return widest && *widest ? widest : "avx512f";
}

const FmaPeak& higher(const FmaPeak& a, const FmaPeak& b) { return b.gflops > a.gflops ? b : a; }

namespace {

// One pass over the buffer: the sum of its floats in eight SSE accumulators (baseline
// x86-64, 32 bytes a cycle at two loads a cycle: far above any core's share of memory), the
// lines 4 KB ahead asked for as they go. Without that the loop read a tenth to a fifth slower
// than the decoder's products, which ask for theirs so, and a share of it could pass 100 %.
double read_pass(const float* p, std::size_t n) {
  constexpr std::size_t kAhead = 1024;  // floats
  __m128 a[8];
  for (auto& v : a) v = _mm_setzero_ps();
  for (std::size_t i = 0; i + 32 <= n; i += 32) {
    // (The builtin: the unoptimised test build takes _mm_prefetch's hint for no constant.)
    // Near the end the last line of what it reads is asked for instead.
    __builtin_prefetch(p + std::min(i + kAhead, n - 16), 0, 3);
    __builtin_prefetch(p + std::min(i + kAhead + 16, n - 16), 0, 3);
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) a[l] = _mm_add_ps(a[l], _mm_load_ps(p + i + 4 * l));
  }
  for (int l = 1; l < 8; ++l) a[0] = _mm_add_ps(a[0], a[l]);
  float out[4];
  _mm_storeu_ps(out, a[0]);
  return double(out[0]) + out[1] + out[2] + out[3];
}

constexpr std::size_t kReadBytes = std::size_t(96) << 20;  // three times a 32 MiB L3

// A read buffer of kReadBytes, written by the calling core, so its pages sit on that core's
// memory. std::free it.
float* filled_buffer() {
  auto* buf = static_cast<float*>(std::aligned_alloc(64, kReadBytes));
  for (std::size_t j = 0; j < kReadBytes / sizeof(float); ++j) buf[j] = float(j & 255);
  return buf;
}

}  // namespace

ReadPasses::ReadPasses() : cpus_(usable_cpus()), buffers_(cpus_.size()) {
  on_each_core(cpus_, [&](std::size_t i) { buffers_[i] = filled_buffer(); });
}

ReadPasses::~ReadPasses() {
  for (float* b : buffers_) std::free(b);
}

double ReadPasses::gbps(double seconds) {
  constexpr std::size_t kSlice = (std::size_t(1) << 20) / sizeof(float);  // 1 MB
  constexpr std::size_t kSlices = kReadBytes / sizeof(float) / kSlice;
  using Clock = SharedDeadline::Clock;
  std::vector<double> rates(cpus_.size());
  SharedDeadline deadline(cpus_.size(), seconds);
  std::atomic<double> sink = 0;
  on_each_core(cpus_, [&](std::size_t i) {
    // Side by side, until one moment: none has the memory to itself for a tail of its own.
    const auto end = deadline.arrive().end;
    std::vector<double> slices;
    double s = 0;
    for (auto now = Clock::now(); now < end || slices.size() < 3;) {
      const auto begin = now;
      s += read_pass(buffers_[i] + slices.size() % kSlices * kSlice, kSlice);
      now = Clock::now();
      slices.push_back(double(kSlice * sizeof(float)) / std::chrono::duration<double>(now - begin).count());
    }
    rates[i] = median(std::move(slices));
    sink = sink + s;
  });
  double sum = 0;
  for (double r : rates) sum += r / 1e9;
  return sum;
}

ReadBandwidth measure_read_bandwidth(double seconds) {
  constexpr std::size_t kBytes = kReadBytes;
  const auto cpus = usable_cpus();
  ReadBandwidth bw;
  bw.cores = int(cpus.size());
  bw.buffer_mb = double(kBytes) / 1e6;
  std::vector<double> rates(cpus.size()), got(cpus.size());
  std::atomic<int> ready = 0;
  std::atomic<double> sink = 0;
  on_each_core(cpus, [&](std::size_t i) {
    const std::size_t n = kBytes / sizeof(float);
    float* buf = filled_buffer();
    // Side by side: no core reads before every buffer is filled.
    ready.fetch_add(1);
    while (ready.load() < int(cpus.size())) std::this_thread::yield();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<double> passes;
    double s = 0;
    auto now = start;
    while (now < end || passes.size() < 3) {
      const auto begin = now;
      s += read_pass(buf, n);
      now = Clock::now();
      passes.push_back(double(kBytes) / std::chrono::duration<double>(now - begin).count());
    }
    std::sort(passes.begin(), passes.end());
    rates[i] = passes[passes.size() * 9 / 10];
    got[i] = double(passes.size()) * double(kBytes) / std::chrono::duration<double>(now - start).count();
    sink = sink + s;
    std::free(buf);
  });
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    bw.gbps += rates[i] / 1e9;
    bw.got_gbps += got[i] / 1e9;
  }
  return bw;
}

const ReadBandwidth& higher(const ReadBandwidth& a, const ReadBandwidth& b) { return b.gbps > a.gbps ? b : a; }

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  const std::size_t n = xs.size();
  return n == 0 ? 0.0 : n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

PairedShare paired_share(int pairs, const std::function<double()>& limit, const std::function<double()>& figure) {
  std::vector<double> shares, limits{limit()};
  for (int i = 0; i < pairs; ++i) {
    const double achieved = figure();
    limits.push_back(limit());
    shares.push_back(100 * achieved / ((limits[limits.size() - 2] + limits.back()) / 2));
  }
  PairedShare out;
  out.pairs = pairs;
  out.median_percent = median(shares);
  out.percent = pairs > 0 ? share_percent(out.median_percent, 100) : std::nullopt;
  out.limit = median(limits);
  return out;
}

std::optional<double> share_percent(double achieved, double limit) {
  if (!(limit > 0)) return std::nullopt;
  const double share = 100 * achieved / limit;
  if (!(share <= 100)) return std::nullopt;
  return share;
}

std::vector<std::optional<double>> floor_shares(double floor, const std::vector<double>& figures) {
  std::vector<std::optional<double>> out;
  for (double f : figures) out.push_back(share_percent(floor, f));
  if (std::find(out.begin(), out.end(), std::nullopt) != out.end()) std::fill(out.begin(), out.end(), std::nullopt);
  return out;
}

OtherLoad::OtherLoad() : start_(sample()) {}

OtherLoad::Sample OtherLoad::sample() {
  const auto cpus = usable_cpus();
  const double tick = double(::sysconf(_SC_CLK_TCK));
  Sample s;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream in(line.substr(3));
    int cpu;
    double user, nice, system, idle, iowait, irq, softirq, steal;
    if (!(in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal)) continue;
    if (std::find(cpus.begin(), cpus.end(), cpu) == cpus.end()) continue;
    s.busy_s += (user + nice + system + irq + softirq + steal) / tick;
    s.idle_s += (idle + iowait) / tick;
  }
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  s.self_s = double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) + double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  return s;
}

double OtherLoad::busy_share() const {
  const Sample now = sample();
  const double total = (now.busy_s - start_.busy_s) + (now.idle_s - start_.idle_s);
  if (total <= 0) return 0;
  const double others = (now.busy_s - start_.busy_s) - (now.self_s - start_.self_s);
  return std::clamp(others / total, 0.0, 1.0);
}

long minor_faults() {
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  return self.ru_minflt;
}

double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

}  // namespace corvane::bench
