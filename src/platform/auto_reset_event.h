// Auto-reset events, created and found by name, in place of the system's named events.
//
// An event is either signalled or not. event_set signals it; a wait returns as soon as it is
// signalled and clears it again, so each set releases exactly one wait. Events live until
// close_event; a name can be created again after it was closed.
#pragma once

struct AutoResetEvent;

// Creates the event not signalled (or returns the one of that name that already exists).
AutoResetEvent* create_event(const char* name);
// The open event of that name, or null.
AutoResetEvent* find_event(const char* name);
// Forgets the name. Waits already under way stay safe; the handle must not be used afterwards.
void close_event(AutoResetEvent* event);

void event_set(AutoResetEvent* event);
// Waits at most timeout_ms (negative: without limit); true when the event was signalled.
bool event_wait(AutoResetEvent* event, int timeout_ms);
// Takes the signal if it is there; never blocks.
bool event_try_wait(AutoResetEvent* event);
