#pragma once
// Socket options Asio has none for.
#include <cstdint>

namespace fw::platform {

// Asks a connected TCP socket (the system's handle, Asio's native_handle())
// to acknowledge what it receives at once rather than after the delayed
// acknowledgement's wait. Linux drops the mode again after a while, so it is
// asked for before every read. Nothing where the system has no such mode.
void ask_quick_acks(std::intptr_t socket);

// Ends a socket's traffic both ways at once (a read or write waiting on it
// returns), leaving the handle to its owner to close.
void stop_socket_traffic(std::intptr_t socket);

// Closes a socket's handle; 0, or nonzero when the system refused.
int close_socket(std::intptr_t socket);

}  // namespace fw::platform
