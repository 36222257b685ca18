#pragma once
// The plain lines the product prints beside its log ("📂 Loaded OBS config
// from ..."): stdout by default; the headless driver, whose stdout carries its
// protocol, moves them to stderr, and nullptr drops them.
#include <cstdio>
#include <string_view>

namespace corvane::log {

void set_progress_stream(std::FILE* stream);
void print_progress(std::string_view line);

}  // namespace corvane::log
