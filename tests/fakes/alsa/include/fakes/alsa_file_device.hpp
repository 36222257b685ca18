#pragma once
// The ALSA file device: a temporary HOME whose .asoundrc makes "default" an
// asym PCM — playback to a file PCM that writes a raw file, capture from a
// file PCM that reads one (infile) — both over the "null" PCM. No converter
// is in the chain, so the files hold the stream's own sample format.
// PortAudio then lists "default" without a sound card. Set HOME before the
// first audio call of the process (ALSA reads its configuration once).
//
// A developer can try the real device path the same way:
//   HOME=$(mktemp -d) && write the .asoundrc below there && run the program.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace corvane::testing {

class AlsaFileDevice {
 public:
  // `capture` is what the microphone will deliver, as raw interleaved samples.
  explicit AlsaFileDevice(std::span<const float> capture = {}) {
    char pattern[] = "/tmp/corvane-alsa-XXXXXX";
    home_ = mkdtemp(pattern);
    write_raw(capture_file(), capture);
    std::ofstream rc(home_ / ".asoundrc");
    rc << "pcm.!default {\n"
          "  type asym\n"
          "  playback.pcm {\n"
          "    type file\n"
          "    slave.pcm \"null\"\n"
          "    file \"" << playback_file().string() << "\"\n"
          "    format \"raw\"\n"
          "  }\n"
          "  capture.pcm {\n"
          "    type file\n"
          "    slave.pcm \"null\"\n"
          "    file \"/dev/null\"\n"
          "    infile \"" << capture_file().string() << "\"\n"
          "    format \"raw\"\n"
          "  }\n"
          "}\n";
  }
  ~AlsaFileDevice() {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  AlsaFileDevice(const AlsaFileDevice&) = delete;
  AlsaFileDevice& operator=(const AlsaFileDevice&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path playback_file() const { return home_ / "played.raw"; }
  std::filesystem::path capture_file() const { return home_ / "capture.raw"; }
  // This process's ALSA reads the fixture from now on.
  void use_as_home() const { setenv("HOME", home_.c_str(), 1); }

  // How far this process's ALSA (or that of the child `pid`) has read the
  // capture file (0 while it is not open): a test waits on this instead of on
  // the capture's own buffer, whose lock the audio callback only tries.
  std::uint64_t capture_bytes_read(pid_t pid = 0) const {
    const std::string proc = pid > 0 ? "/proc/" + std::to_string(pid) : std::string("/proc/self");
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd.path(), link_ec) != capture_file()) continue;
      std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
      std::string key;
      std::uint64_t pos = 0;
      while (info >> key)
        if (key == "pos:" && info >> pos) return pos;
    }
    return 0;
  }
  // What was played so far, as 32-bit floats.
  std::vector<float> played() const { return read_raw(playback_file()); }

  static void write_raw(const std::filesystem::path& path, std::span<const float> samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size_bytes()));
  }
  static std::vector<float> read_raw(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }

 private:
  std::filesystem::path home_;
};

}  // namespace corvane::testing
