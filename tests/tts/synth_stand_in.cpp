// Stands in for the speech synthesizer: writes its arguments (one a line) to
// $CORVANE_STAND_IN_RECORD.argv and its whole stdin to
// $CORVANE_STAND_IN_RECORD.stdin, then exits, or with
// CORVANE_STAND_IN_MODE=hang never ends, =deaf never ends nor reads its stdin,
// or =sleep:<ms> ends after that long.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const char* record = std::getenv("CORVANE_STAND_IN_RECORD");
  const char* mode_env = std::getenv("CORVANE_STAND_IN_MODE");
  const std::string mode = mode_env ? mode_env : "";
  if (mode == "deaf") {
    for (;;) ::pause();
  }
  std::string input{std::istreambuf_iterator<char>(std::cin), {}};
  if (record) {
    std::ofstream args(std::string(record) + ".argv.tmp", std::ios::binary);
    for (int i = 0; i < argc; ++i) args << argv[i] << '\n';
    args.close();
    std::ofstream in(std::string(record) + ".stdin.tmp", std::ios::binary);
    in << input;
    in.close();
    // Renamed last: a test that sees the files sees them whole.
    std::rename((std::string(record) + ".stdin.tmp").c_str(), (std::string(record) + ".stdin").c_str());
    std::rename((std::string(record) + ".argv.tmp").c_str(), (std::string(record) + ".argv").c_str());
  }
  std::cout << "stand-in spoke\n";  // must land on the caller's stderr, not its stdout
  if (mode == "hang") {
    for (;;) ::pause();
  }
  if (mode.starts_with("sleep:")) std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(mode.substr(6))));
  return 3;  // an exit status that is not judged
}
