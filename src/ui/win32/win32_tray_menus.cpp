// The Win32 backend's tray icon (put back when Explorer starts again), pop-up menus with the
// foreground fix, and window menus.

#include <cwchar>

#include "ui/win32/win32_parts.h"

namespace win32_backend {

// Keeps a window's tray icon in step with what the program asked for, and turns flat MenuItem
// arrays into Win32 menus. set_tray_icon records the wish in WindowState and put_tray_icon carries
// it out from that record alone, so the icon can be put back later without the caller's arguments.
// Both menu builders share fill_menu, which reads one level of the array and moves the position
// on.
UINT taskbar_created = 0;

bool Win32Backend::has_system_tray() { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

bool Win32Backend::set_tray_icon(Window* window, bool add, int number, const char* tip, unsigned callback) {
    if (!native(window)) return false;
    WindowState& state = window_state(window);
    state.tray_wanted = add;
    state.wanted_tray_icon = number;
    state.wanted_tray_tip = add && tip ? tip : "";
    state.wanted_tray_callback = callback;
    return put_tray_icon(window, add);
}

// The shell knows an icon by window and uID together; with a fixed uID, a window has one icon at
// most.
static NOTIFYICONDATAW tray_data(HWND hwnd) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = 1;
    return data;
}

void remove_tray_icon(Window* window) {
    Win32Window* n = native(window);
    if (!n || !n->in_tray) return;
    NOTIFYICONDATAW data = tray_data(n->hwnd);
    Shell_NotifyIconW(NIM_DELETE, &data);
    n->in_tray = false;
}

bool put_tray_icon(Window* window, bool add) {
    Win32Window* n = native(window);
    const WindowState& state = window_state(window);
    if (!add) {
        remove_tray_icon(window);
        // The base class's version is called with what really happened, so the state of the shown
        // icon stays apart from the wanted_ fields.
        backend()->UiBackend::set_tray_icon(window, false, 0, nullptr, 0);
        return true;
    }
    NOTIFYICONDATAW data = tray_data(n->hwnd);
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    data.uCallbackMessage = wm_tray;
    data.hIcon = icon(state.wanted_tray_icon, GetSystemMetrics(SM_CXSMICON));
    std::wstring tip = wide(state.wanted_tray_tip);
    // data starts zeroed and the last character is left alone, so a tip that is cut short still
    // ends in a null.
    std::wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
    bool shown = n->in_tray && Shell_NotifyIconW(NIM_MODIFY, &data);
    // A failed change falls through to adding. This covers an icon lost with the old taskbar while
    // in_tray is still true.
    if (!shown) shown = Shell_NotifyIconW(NIM_ADD, &data) != 0;
    n->in_tray = shown;
    std::string kept_tip = state.wanted_tray_tip;
    if (shown) backend()->UiBackend::set_tray_icon(window, true, state.wanted_tray_icon, kept_tip.c_str(), state.wanted_tray_callback);
    else backend()->UiBackend::set_tray_icon(window, false, 0, nullptr, 0);
    return shown;
}

// Stops at the first item of another depth and leaves *at there for the caller. An item with
// command 0 and no text is a separator.
static void fill_menu(HMENU menu, const MenuItem* items, size_t count, size_t* at, int depth) {
    while (*at < count && items[*at].depth == depth) {
        const MenuItem& item = items[*at];
        ++*at;
        if (item.command == 0 && !item.text) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.command), wide(item.text).c_str());
    }
}

// Takes [File, depth 0, command 0], [Open, depth 1], [Exit, depth 1], [Help, depth 0]: File's
// popup takes the next two and the loop goes on at Help. A popup appended to the bar is destroyed
// along with it.
HMENU build_menu_bar(const MenuItem* items, size_t count) {
    HMENU bar = CreateMenu();
    size_t at = 0;
    while (at < count) {
        const MenuItem& item = items[at++];
        if (item.command == 0) {
            HMENU popup = CreatePopupMenu();
            fill_menu(popup, items, count, &at, 1);
            AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), wide(item.text).c_str());
        } else {
            // A command on the bar itself.
            AppendMenuW(bar, MF_STRING, static_cast<UINT_PTR>(item.command), wide(item.text).c_str());
        }
    }
    return bar;
}

int Win32Backend::track_popup_menu(Window* window, const MenuItem* items, size_t count) {
    Win32Window* n = native(window);
    if (!n || count == 0) return 0;
    HMENU menu = CreatePopupMenu();
    size_t at = 0;
    fill_menu(menu, items, count, &at, items[0].depth);
    POINT at_pointer;
    GetCursorPos(&at_pointer);
    // A menu of a window that is not in front would not close when the user clicks elsewhere;
    // the message after it lets the menu end properly when it is opened again.
    SetForegroundWindow(n->hwnd);
    // TPM_RETURNCMD hands back the chosen command and TPM_NONOTIFY keeps it from also arriving as
    // a message. 0 means nothing was chosen.
    int chosen = static_cast<int>(TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at_pointer.x,
                                                   at_pointer.y, n->hwnd, nullptr));
    PostMessageW(n->hwnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
    return chosen;
}

}  // namespace win32_backend
