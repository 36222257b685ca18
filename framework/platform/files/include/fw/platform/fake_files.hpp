#pragma once
// The platform's own file steps failing on request, for storage's tests:
// the data's write, the file's flush, the rename into place or the folder's
// flush fails with a system error while the object lives, for every file
// whose name ends as given (every file when empty). The steps below the
// writer fail as a real disk fails them, so the tests see what the writer
// does with each.
#include <string>

namespace fw::platform::testing {

enum class FileStep { write, fsync, rename, folder_fsync };

class FailingFileStep {
 public:
  FailingFileStep(FileStep step, int error, std::string name_ending = {});
  ~FailingFileStep();
  FailingFileStep(const FailingFileStep&) = delete;
  FailingFileStep& operator=(const FailingFileStep&) = delete;

 private:
  unsigned long id_;
};

}  // namespace fw::platform::testing
