#include "platform/dialup_query.h"

#include <windows.h>

#include <ras.h>
#include <raserror.h>

#include <mutex>

// The flag and link values the rule is written in, as the interface listings that carry them
// number them (Windows itself answers through its remote access service below).
namespace {
constexpr unsigned flag_up = 0x1, flag_loopback = 0x8, flag_point_to_point = 0x10, flag_running = 0x40;
constexpr int link_ppp = 512;
}  // namespace

bool dialup_link_counts(const DialupLinkFacts& facts) {
    constexpr unsigned wanted = flag_up | flag_running | flag_point_to_point;
    if ((facts.flags & wanted) != wanted || (facts.flags & flag_loopback)) return false;
    return facts.link_type == link_ppp || facts.on_hardware;
}

// The remote access library is loaded at the first question: a Windows without it (Server Core,
// some editions) still runs the program, and answers "not dial-up".
using EnumConnections = DWORD(WINAPI*)(LPRASCONNW, LPDWORD, LPDWORD);

static EnumConnections enum_connections() {
    static std::once_flag once;
    static EnumConnections found = nullptr;
    std::call_once(once, [] {
        HMODULE library = LoadLibraryExW(L"rasapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (library)
            found = reinterpret_cast<EnumConnections>(
                reinterpret_cast<void*>(GetProcAddress(library, "RasEnumConnectionsW")));
    });
    return found;
}

int dialup_connected() {
    EnumConnections enumerate = enum_connections();
    if (!enumerate) return 0;
    // A computer has a connection or two; more than this many at once still means "online".
    static constexpr DWORD most = 16;
    RASCONNW connections[most] = {};
    for (RASCONNW& c : connections) c.dwSize = sizeof(RASCONNW);
    DWORD bytes = sizeof connections, count = 0;
    DWORD result = enumerate(connections, &bytes, &count);
    if (result == ERROR_BUFFER_TOO_SMALL) return 1;
    return result == ERROR_SUCCESS && count > 0 ? 1 : 0;
}
