#pragma once
// JSON to argument values and results to JSON go through the record codec,
// so every rejection detail reads the same across the system.
#include "records/codec.hpp"
#include "records/declare.hpp"

namespace corvane::dispatch::io {
using corvane::records::read_tree;
using corvane::records::read_value;
using corvane::records::write_ordered;
using corvane::records::write_value;
}  // namespace corvane::dispatch::io
