#pragma once
// The ids a redemption poll took up, kept in a file of the app-data folder so
// a restart does not take them up again: a compact JSON array, oldest first,
// of at most kProcessedFileLimit ids. Read only into an empty set, written
// whole after ids are added. `tag` leads the lines ("[SmartHome]").
#include <mutex>
#include <string>
#include <vector>

#include "commands/twitch/redemption_polls.hpp"

namespace corvane::twitch {

inline constexpr std::size_t kProcessedFileLimit = 1000;

class ProcessedIdFile {
 public:
  ProcessedIdFile(std::string name, std::string tag) : name_(std::move(name)), tag_(std::move(tag)) {}
  // The ids in the file; missing, unreadable or not parsing: none (logged).
  std::vector<std::string> read();
  // Writes the newest kProcessedFileLimit ids of the set; a failure is logged.
  void save(const ProcessedIds& set);
  // Fills an empty set from the file; true when it read ids.
  bool fill(ProcessedIds& set);

 private:
  std::vector<std::string> read_locked();
  std::string name_;
  std::string tag_;
  std::mutex writer_;  // orders the file's reads and writes
};

}  // namespace corvane::twitch
