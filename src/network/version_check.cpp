#include "network/version_check.h"

// The bodies follow with the service client; until then the installer's check lets the wizard go on.
std::optional<ProgramVersion> parse_version(const char*) { return std::nullopt; }
bool is_newer_version(ProgramVersion a, ProgramVersion b) {
    return a.major > b.major || (a.major == b.major && a.minor > b.minor);
}
void announce_version(const char*, Window*) {}
InstallVersionCheck install_time_version_check(Window*) { return InstallVersionCheck::next_page; }
