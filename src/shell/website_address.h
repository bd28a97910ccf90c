// The address the running website is reached at.
#pragma once

#include <cstddef>

// Writes the address of the running website into buffer: the public address when linked, else the
// local one ("http://localhost/" on port 80, "http://localhost:%d/" on any other port).
void website_address(char* buffer, size_t capacity, bool linked);
