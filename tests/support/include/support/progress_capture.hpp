#pragma once
// The progress lines (log::print_progress) while it lives, in a
// temporary file. Reading never moves the file's position: tasks on other
// threads may be printing while a test reads.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "storage/folders.hpp"
#include "log/print.hpp"

namespace corvane::testing {

class ProgressCapture {
 public:
  ProgressCapture() : file_(std::tmpfile()) { log::set_progress_stream(file_); }
  ~ProgressCapture() {
    log::set_progress_stream(stdout);  // no print is still writing to file_ once this returns
    std::fclose(file_);
  }
  ProgressCapture(const ProgressCapture&) = delete;
  ProgressCapture& operator=(const ProgressCapture&) = delete;

  // Every line so far (each print is flushed as a whole).
  std::string all() const {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::pread(::fileno(file_), buf, sizeof buf, static_cast<off_t>(out.size()));
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::size_t count(std::string_view text) const {
    const std::string lines = all();
    std::size_t n = 0;
    for (auto at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++n;
    return n;
  }

 private:
  std::FILE* file_;
};

}  // namespace corvane::testing
