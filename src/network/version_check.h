// Version numbers as the directory service tells them, the announcement of a newer version after a
// link or unlink (dialog 124), and the installer's check before it installs.
#pragma once

#include <optional>

struct Window;

struct ProgramVersion {
    int major;
    int minor;
};

// "1.5" and "1.50" -> (1, 50); "1.06" -> (1, 6); "1.10" and "1.1" -> (1, 10). The first piece ends
// at a space or a full stop, the second at a space; a one-digit minor counts in tenths. Nothing for
// a text without both pieces ("2").
std::optional<ProgramVersion> parse_version(const char* text);
// A is newer than B when its major is greater, or the majors are equal and its minor is greater.
bool is_newer_version(ProgramVersion a, ProgramVersion b);

// A "VER " keyword line of a link or unlink answer: when it names a version newer than this program
// and newer than the one the user declined (LastCheckedMajorVersion / LastCheckedMinorVersion), shows
// dialog 124 owned by `owner` and returns when it is closed. Any thread; the dialog runs on the
// user-interface thread.
void announce_version(const char* line, Window* owner);
// UI thread. Closes the announcement open right now (if any) as its Cancel does; announce_version
// returns once the modal loop it runs in has ended.
void close_version_announcement();

// The install wizard's check when the user presses Next on its second page: asks the service for the
// newest version ("version.html") and, when it is newer, offers to abandon the installation for the
// download page. With no directory service set up it says so and lets the wizard go on.
//   next_page            go on to the next page
//   stay                 stay on the page (the user wants to try again)
//   abandoned_for_newer  the download page was opened; the wizard ends without its cancel message
enum class InstallVersionCheck { next_page, stay, abandoned_for_newer };
InstallVersionCheck install_time_version_check(Window* page);
