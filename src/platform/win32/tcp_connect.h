// An outgoing IPv4 connection with a bounded wait, shared by the program's clients.
#pragma once

#include "platform/win32/winsock.h"

// Connects the new socket `s` to `to`, waiting at most timeout_ms (in slices of 100 ms between
// which `cancelled`, when given, is asked). 0 when connected (the socket is blocking again),
// WSAETIMEDOUT when no answer came in time, otherwise the connection's error.
int connect_within(SOCKET s, const sockaddr_in& to, int timeout_ms, bool (*cancelled)());
