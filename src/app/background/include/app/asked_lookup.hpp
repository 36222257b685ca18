#pragma once
// A request of the window's whose reply waits on a lookup outside (a song's,
// by yt-dlp or oEmbed), held for the lookup's whole time: a closed input waits
// for every other reply, not for these; the exit ends them.
#include <cstddef>

namespace corvane::background {

class AskedLookup {
 public:
  AskedLookup();
  ~AskedLookup();
  AskedLookup(const AskedLookup&) = delete;
  AskedLookup& operator=(const AskedLookup&) = delete;
};

// How many are held now.
std::size_t asked_lookups();

}  // namespace corvane::background
