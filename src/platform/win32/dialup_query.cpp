#include "platform/dialup_query.h"

#include <windows.h>

#include <ras.h>
#include <raserror.h>

#include <mutex>
#include <vector>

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
using GetConnectStatus = DWORD(WINAPI*)(HRASCONN, LPRASCONNSTATUSW);

struct RasCalls {
    EnumConnections enumerate = nullptr;
    GetConnectStatus status = nullptr;
};

static const RasCalls& ras_calls() {
    static std::once_flag once;
    static RasCalls found;
    std::call_once(once, [] {
        HMODULE library = LoadLibraryExW(L"rasapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!library) return;
        found.enumerate = reinterpret_cast<EnumConnections>(
            reinterpret_cast<void*>(GetProcAddress(library, "RasEnumConnectionsW")));
        found.status = reinterpret_cast<GetConnectStatus>(
            reinterpret_cast<void*>(GetProcAddress(library, "RasGetConnectStatusW")));
    });
    return found;
}

// A modem, ISDN or PPPoE connection that is connected counts; a VPN does not, since it runs over a
// connection the computer already has (as the tunnels on the other systems).
static bool ras_connection_counts(const RASCONNW& connection, GetConnectStatus status) {
    if (_wcsicmp(connection.szDeviceType, L"vpn") == 0) return false;
    if (!status) return true;
    RASCONNSTATUSW state{};
    state.dwSize = sizeof state;
    return status(connection.hrasconn, &state) == ERROR_SUCCESS && state.rasconnstate == RASCS_Connected;
}

int dialup_connected() {
    const RasCalls& ras = ras_calls();
    if (!ras.enumerate) return 0;
    // A computer has a connection or two; the listing grows once when it has more.
    std::vector<RASCONNW> connections(4);
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (RASCONNW& c : connections) c.dwSize = sizeof(RASCONNW);
        DWORD bytes = static_cast<DWORD>(connections.size() * sizeof(RASCONNW)), count = 0;
        DWORD result = ras.enumerate(connections.data(), &bytes, &count);
        if (result == ERROR_BUFFER_TOO_SMALL) {
            connections.resize(bytes / sizeof(RASCONNW) + 1);
            continue;
        }
        if (result != ERROR_SUCCESS) return 0;
        for (DWORD i = 0; i < count && i < connections.size(); ++i)
            if (ras_connection_counts(connections[i], ras.status)) return 1;
        return 0;
    }
    return 0;
}
