/*
 * Counts the living AskedLookup objects in one atomic, which any thread may read without a lock.
 */
#include "app/asked_lookup.hpp"

#include <atomic>

namespace corvane::background {
namespace {
std::atomic<std::size_t> g_asked{0};
}

AskedLookup::AskedLookup() { ++g_asked; }
AskedLookup::~AskedLookup() { --g_asked; }
std::size_t asked_lookups() { return g_asked.load(); }

}  // namespace corvane::background
