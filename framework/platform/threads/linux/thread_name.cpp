/*
 * Passes pthread at most 15 bytes, since it rejects a longer name outright.
 */
#include "fw/platform/thread_name.hpp"

#include <pthread.h>

namespace fw::platform {

void name_this_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace fw::platform
