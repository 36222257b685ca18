#pragma once
// What the EventSub tests share: running a task on the process runtime,
// waiting for a state, and the progress lines printed meanwhile.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "fw/runtime.hpp"
#include "storage/folders.hpp"

namespace corvane::eventsub::testing {

template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(fw::Runtime::global().executor(), std::move(task), boost::asio::use_future).get();
}

inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Takes the progress lines while it lives.
class PrintedLines {
 public:
  PrintedLines() : file_(std::tmpfile()) { storage::set_progress_stream(file_); }
  ~PrintedLines() {
    storage::set_progress_stream(stdout);
    std::fclose(file_);
  }
  PrintedLines(const PrintedLines&) = delete;
  PrintedLines& operator=(const PrintedLines&) = delete;

  std::string all() {
    std::fflush(file_);
    std::rewind(file_);
    std::stringstream out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file_)) out.write(buf, static_cast<std::streamsize>(n));
    std::fseek(file_, 0, SEEK_END);
    return out.str();
  }
  std::size_t count(const std::string& text) {
    const std::string lines = all();
    std::size_t n = 0;
    for (auto at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++n;
    return n;
  }

 private:
  std::FILE* file_;
};

}  // namespace corvane::eventsub::testing
