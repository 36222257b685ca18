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

// Lets a socket about to listen bind a port whose last connections still wait
// out TIME_WAIT, while a port another socket listens on stays refused; 0, or
// the system's error number. Linux's SO_REUSEADDR does both. Windows' would
// let another program's socket take the port from a listener, so there this
// is SO_EXCLUSIVEADDRUSE, which binds past TIME_WAIT (though not past a
// connection of the old listener still open).
int reuse_port_past_time_wait(std::intptr_t socket);

// Closes a socket's handle; 0, or nonzero when the system refused.
int close_socket(std::intptr_t socket);

}  // namespace fw::platform
