#include "network/version_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/server_config.h"
#include "network/network_hooks.h"
#include "network/network_layouts.h"
#include "network/service_request.h"
#include "network/service_settings.h"
#include "network/ui_thread_calls.h"
#include "ui/message_hub.h"
#include "ui/toolkit.h"

static constexpr ProgramVersion running_version{major_version, minor_version};

// The next piece of `*text` up to one of `separators` (leading ones skipped); false when none.
static bool next_piece(const char** text, const char* separators, std::string* piece) {
    // The loops test *p before strchr because strchr also finds the terminator and would run past
    // the end of the text.
    const char* p = *text;
    while (*p && std::strchr(separators, *p)) ++p;
    if (!*p) return false;
    const char* start = p;
    while (*p && !std::strchr(separators, *p)) ++p;
    // On success *text is left at the separator that ended the piece, not after it; parse_version
    // depends on this to see the full stop.
    piece->assign(start, p);
    *text = p;
    return true;
}

// Example: "1.05 beta" splits into "1" and "05" and gives major 1, minor 5. Text with fewer than
// two pieces, such as "2", gives no version.
std::optional<ProgramVersion> parse_version(const char* text) {
    if (!text) return std::nullopt;
    std::string major_piece, minor_piece;
    if (!next_piece(&text, " .", &major_piece)) return std::nullopt;
    // The full stop between the numbers is the first piece's end: skip it before the minor.
    if (*text == '.') ++text;
    if (!next_piece(&text, " ", &minor_piece)) return std::nullopt;
    ProgramVersion version{static_cast<int>(std::strtol(major_piece.c_str(), nullptr, 10)),
                           static_cast<int>(std::strtol(minor_piece.c_str(), nullptr, 10))};
    // A single digit counts as tenths: "1.5" means 1.50 and gives minor 50, which is newer than
    // "1.05" with minor 5.
    if (minor_piece.size() == 1) version.minor *= 10;
    return version;
}

// The minor numbers count only between equal majors, so 2.00 is newer than 1.50. Equal versions
// give false.
bool is_newer_version(ProgramVersion a, ProgramVersion b) {
    return a.major > b.major || (a.major == b.major && a.minor > b.minor);
}

static std::string download_address() { return service_page_address("download.html"); }

// The announcement open right now, so that the end of the program can close it. UI thread.
static Window* open_announcement = nullptr;

void close_version_announcement() {
    if (open_announcement) send_message(open_announcement, WM_COMMAND, IDCANCEL, 0);
}

static intptr_t new_version_proc(Window* dialog, unsigned message, uintptr_t wparam, intptr_t) {
    auto* version = static_cast<ProgramVersion*>(window_user_data(dialog));
    switch (message) {
    case WM_INITDIALOG: {
        char text[96];
        std::snprintf(text, sizeof text, "You currently have version %d.%02d\nThe new version is version %d.%02d",
                      running_version.major, running_version.minor, version->major, version->minor);
        set_control_text(dialog, control_version_line, text);
        open_announcement = dialog;
        return 1;
    }
    case WM_COMMAND:
        switch (static_cast<int>(wparam & 0xFFFF)) {
        case IDOK:
            network_open_in_browser(dialog, download_address().c_str());
            return 1;
        case IDCANCEL:
            if (is_control_checked(dialog, control_version_dont_ask)) {
                server_config.LastCheckedMajorVersion = static_cast<uint32_t>(version->major);
                server_config.LastCheckedMinorVersion = static_cast<uint32_t>(version->minor);
            }
            open_announcement = nullptr;
            end_dialog(dialog, 0);
            return 1;
        default:
            return 1;
        }
    case WM_DESTROY:
        if (open_announcement == dialog) open_announcement = nullptr;
        return 0;
    case WM_HELP:
        network_offer_online_help(dialog, 124);
        return 1;
    default:
        return 0;
    }
}

void announce_version(const char* line, Window* owner) {
    if (!line || std::strncmp(line, "VER ", 4) != 0) return;
    std::optional<ProgramVersion> version = parse_version(line + 4);
    if (!version || !is_newer_version(*version, running_version)) return;
    // The declined version and the dialog belong to the user-interface thread.
    call_on_ui_thread([&] {
        ProgramVersion declined{static_cast<int>(server_config.LastCheckedMajorVersion),
                                static_cast<int>(server_config.LastCheckedMinorVersion)};
        // With 1.10 declined, another announcement of 1.10 stays silent while 1.20 is shown.
        if (!is_newer_version(*version, declined)) return;
        // The dialog procedure gets a pointer to this local, which stays valid because dialog_box
        // returns only after the dialog has ended.
        ProgramVersion shown = *version;
        dialog_box(&new_version_layout, owner, new_version_proc, &shown);
    });
}

InstallVersionCheck install_time_version_check(Window* page) {
    if (!has_directory_service()) {
        report_no_directory_service(page, "Check Version");
        return InstallVersionCheck::next_page;
    }
    std::optional<std::string> answer;
    int status = service_request(page, false, "version.html", nullptr, "Checking for current version...", &answer, false);
    // The user decides here: Yes skips the check and goes on, No stays on the page so that it can
    // be tried again.
    if (status != 200 || !answer) {
        std::string question = "Unable to connect to " + service_domain() + ".\n\nDo you want to skip the version check?";
        return message_box(page, question.c_str(), "Check Version", MB_YESNO | MB_ICONQUESTION) == IDYES
                   ? InstallVersionCheck::next_page
                   : InstallVersionCheck::stay;
    }
    // An empty or one-letter answer compares unequal as well, so the installation simply goes on.
    if (answer->compare(0, 2, "OK") != 0) return InstallVersionCheck::next_page;
    // Skips "OK" and the character after it: "OK 1.10" leaves "1.10". A shorter answer passes
    // empty text, which parse_version rejects.
    std::optional<ProgramVersion> newest = parse_version(answer->size() > 3 ? answer->c_str() + 3 : "");
    // Unlike announce_version, this ignores a declined version, so the question comes up whenever
    // the service names a newer one.
    if (!newest || !is_newer_version(*newest, running_version)) return InstallVersionCheck::next_page;
    char question[320];
    std::snprintf(question, sizeof question,
                  "You are installing version %d.%02d.\n\nThe most current version is %d.%02d.\n\n"
                  "Do you want to cancel this installation and browse to the download\n"
                  "page so that you can get the newest version?",
                  running_version.major, running_version.minor, newest->major, newest->minor);
    if (message_box(page, question, "Newer Version Available", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return InstallVersionCheck::next_page;
    network_open_in_browser(page, download_address().c_str());
    return InstallVersionCheck::abandoned_for_newer;
}
