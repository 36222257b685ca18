// Fuzzing runs millions of inputs: log lines would only slow it down.
#include <spdlog/spdlog.h>

namespace {
const bool quiet = (spdlog::set_level(spdlog::level::off), true);
}
