// The first stop of every connection: one thread waits for each request's head to arrive whole,
// within the request deadline however its bytes are paced, caps the connections of each source
// address, answers a head that the HTTP library would mishandle, and hands the rest on. So idle and
// trickling clients cost a descriptor and an entry here, never a connection of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/socket_io.h"

enum class HeadVerdict {
    incomplete,      // the empty line that ends the head has not come yet
    whole,           // the head is whole and its Content-Length, if any, can be taken
    bad_length,      // a Content-Length that is not a number, or two that differ
    body_too_large,  // a Content-Length past body_most
    head_too_large,  // no end of the head within head_most bytes
};

constexpr size_t head_most = 16384;

// Judges the bytes of a request received so far.
HeadVerdict screen_request_head(std::string_view bytes, size_t body_most);

struct HeadScreenRules {
    int request_seconds;  // from the connection to the whole head
    int address_limit;    // connections waiting here per source address
    size_t body_most;     // the largest Content-Length taken
};
// Receives a connection whose head is whole (non-blocking; the head still unread) and the peer's
// IPv4 address in network byte order; it owns the socket from then on.
using HandOver = void (*)(void* context, Socket connection, uint32_t peer);

// What the screen did with a connection it did not hand on, for the log and the metrics.
enum class ScreenEvent {
    refused_head,   // answered with `status`; `head` holds the request's first bytes
    deadline,       // closed: the head did not arrive whole in time
    address_limit,  // closed at once: its address had address_limit connections waiting
};
using ScreenReport = void (*)(void* context, ScreenEvent event, uint32_t peer, int status, std::string_view head);

struct HeadScreen;
// Accepts the connections of `listening` (non-blocking) on a thread of its own; null when it
// cannot start. The listening socket stays the caller's. `report` is called on the screen's thread.
HeadScreen* start_head_screen(Socket listening, const HeadScreenRules& rules, HandOver hand_over, ScreenReport report,
                              void* context);
// Stops accepting and handing over, and closes the connections still waiting.
void stop_head_screen(HeadScreen* screen);
