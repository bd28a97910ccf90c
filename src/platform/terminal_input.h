// Reading a secret (a password) from standard input.
#pragma once

#include <cstddef>

// Reads one line from standard input into buffer, without its line end. When standard input is a
// terminal, `prompt` is shown on it and the typed text is not echoed (echo comes back afterwards,
// also when the program is interrupted); otherwise the line is read as it comes, without a prompt.
// Returns the length of the line; -1 at end of input or on a read error; -2 when the line does not
// fit in capacity - 1 bytes (the rest of the line is consumed). The buffer is always terminated.
long read_secret_line(const char* prompt, char* buffer, size_t capacity);
// The same for a line that may be seen as it is typed (echo stays on).
long read_answer_line(const char* prompt, char* buffer, size_t capacity);
// Overwrites n bytes with zeros in a way the compiler may not drop.
void wipe_secret(void* data, size_t n);
