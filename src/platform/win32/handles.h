// System handles where the neutral headers keep a small number (a pipe end, an open file): Windows
// handles are 32-bit values even in 64-bit processes (documented, so that 32- and 64-bit programs
// can share them), so an int holds one whole; -1 stands for none.
#pragma once

#include <windows.h>

inline int handle_number(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE || !handle ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(handle));
}
inline HANDLE number_handle(int number) {
    return number < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<intptr_t>(number));
}
// FILETIME (100 ns since 1601) as seconds and nanoseconds since 1970.
inline long long filetime_seconds(const FILETIME& time, int* nanoseconds = nullptr) {
    ULARGE_INTEGER ticks{{time.dwLowDateTime, time.dwHighDateTime}};
    long long since_1970 = static_cast<long long>(ticks.QuadPart) - 116444736000000000LL;
    long long seconds = since_1970 >= 0 ? since_1970 / 10000000 : -((-since_1970 + 9999999) / 10000000);
    if (nanoseconds) *nanoseconds = static_cast<int>((since_1970 - seconds * 10000000) * 100);
    return seconds;
}
