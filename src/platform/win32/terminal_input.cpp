/*
 * Reads one line from standard input, with or without echo, into a caller's fixed buffer. Both
 * public readers share read_line, which returns the length, -1 at the end of input or -2 for a
 * line that does not fit. The prompt goes to standard error, and only when the input is a console,
 * so piped input works silently.
 */
#include "platform/terminal_input.h"

#include <windows.h>

#include <cstring>

static long read_line(HANDLE input, char* buffer, size_t capacity) {
    size_t length = 0;
    bool too_long = false;
    for (;;) {
        char c;
        DWORD got = 0;
        // A last line without a line end still counts; only an end of input before any character
        // gives -1.
        if (!ReadFile(input, &c, 1, &got, nullptr) || got == 0) {
            buffer[length] = 0;
            if (length == 0 && !too_long) return -1;
            break;
        }
        if (c == '\n') break;
        // One place is kept for the terminating zero. The rest of an overlong line is still
        // consumed, so the next read does not start in its middle.
        if (length + 1 < capacity) buffer[length++] = c;
        else too_long = true;
    }
    if (length > 0 && buffer[length - 1] == '\r') --length;
    buffer[length] = 0;
    if (too_long) {
        wipe_secret(buffer, capacity);
        return -2;
    }
    return static_cast<long>(length);
}

long read_secret_line(const char* prompt, char* buffer, size_t capacity) {
    if (capacity == 0) return -2;
    buffer[0] = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return read_line(input, buffer, capacity);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), prompt, static_cast<DWORD>(std::strlen(prompt)), &written, nullptr);
    // The console reads the line whole and shows nothing of it; its mode comes back whatever ends
    // the read (Ctrl+C included: the console restores the mode of a process that ends).
    SetConsoleMode(input, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    long result = read_line(input, buffer, capacity);
    SetConsoleMode(input, mode);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r\n", 2, &written, nullptr);
    return result;
}

// SecureZeroMemory, because a plain memset of a buffer not read again may be optimised away.
void wipe_secret(void* data, size_t n) { SecureZeroMemory(data, n); }

long read_answer_line(const char* prompt, char* buffer, size_t capacity) {
    if (capacity == 0) return -2;
    buffer[0] = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode)) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), prompt, static_cast<DWORD>(std::strlen(prompt)), &written, nullptr);
    }
    return read_line(input, buffer, capacity);
}
