// Boost.JSON has no library of its own on the system: this is it, compiled
// once for every user (scripts/check-symbols refuses a second copy).
#include <boost/json/src.hpp>
