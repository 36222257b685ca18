// The "new build" the restart probe installs: it only says it ran.
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::ofstream(argv[4], std::ios::app) << "new build started with " << argv[4] << "\n";
  return 0;
}
