#pragma once
// The calling thread's name as debuggers and `top -H` show it.
#include <string>

namespace fw::platform {

// Cut to the 15 bytes the system keeps.
void name_this_thread(const std::string& name);

}  // namespace fw::platform
