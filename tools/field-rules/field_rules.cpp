// field-rules            the window's module on stdout
// field-rules --check F  fails, saying so, when F is not that module
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "rules/rules.hpp"

int main(int argc, char** argv) {
  const auto module = corvane::rules::window_module();
  if (argc == 1) {
    std::cout << module;
    return 0;
  }
  if (argc != 3 || std::string_view(argv[1]) != "--check") {
    std::cerr << "usage: field-rules [--check FILE]\n";
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  std::stringstream held;
  held << file.rdbuf();
  if (file && held.str() == module) return 0;
  std::cerr << argv[2] << " is not the back end's rules: run scripts/field-rules to write it again\n";
  return 1;
}
