#include "platform/program_launch.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "platform/win32/command_line.h"
#include "platform/win32/wide_text.h"

// Started without a console of the program's own and without any of our handles; the child's
// handles are closed at once, nobody waits for it.
static HANDLE spawn(const char* program, const char* const* arguments) {
    if (!program || !*program) return nullptr;
    std::wstring command = quoted_argument(wide_from_utf8(program));
    for (const char* const* a = arguments; a && *a; ++a) command += L" " + quoted_argument(wide_from_utf8(*a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                        &startup, &process))
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

bool launch_program(const char* program, const char* const* arguments) {
    HANDLE child = spawn(program, arguments);
    if (!child) return false;
    CloseHandle(child);
    return true;
}

const char* desktop_opener() {
    const char* opener = std::getenv("AMBRELLE_OPENER");
    return opener && *opener ? opener : "explorer.exe";
}

bool open_with_desktop(const char* target, int wait_ms) {
    const char* opener = std::getenv("AMBRELLE_OPENER");
    if (opener && *opener) {
        const char* arguments[] = {target, nullptr};
        HANDLE child = spawn(opener, arguments);
        if (!child) return false;
        DWORD code = 0;
        bool done = WaitForSingleObject(child, static_cast<DWORD>(wait_ms > 0 ? wait_ms : 0)) == WAIT_OBJECT_0;
        bool opened = !done || (GetExitCodeProcess(child, &code) && code == 0);
        CloseHandle(child);
        return opened;
    }
    // The shell opens an address, a mailto text or a file with the program the user chose for it.
    std::wstring wide = wide_from_utf8(target);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = wide.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != 0;
}

const char* plain_text_viewer() { return "notepad.exe"; }
