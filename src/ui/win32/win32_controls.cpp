// The Win32 backend's controls and the dialog procedure: texts, states, lists, key filters and
// up-down buddies, and the notifications the controls send, turned into the layer's own.

#include "ui/win32/win32_parts.h"

namespace win32_backend {

// The up-down whose buddy the edit is; 0 for none.
static int up_down_of_buddy(Window* window, int edit) {
    for (const auto& [control, state] : window_state(window).controls)
        if (state.buddy == edit) return control;
    return 0;
}

// Typing reaches an edit through its key filter; control characters (Backspace, the clipboard's
// keys) always pass. Up and Down in an up-down's buddy move it by one, as its arrows do.
static LRESULT CALLBACK edit_keys(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR data) {
    auto* window = reinterpret_cast<Window*>(data);
    if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, edit_keys, 1);
    if (!native(window)) return DefSubclassProc(hwnd, message, wparam, lparam);
    int control = GetDlgCtrlID(hwnd);
    if (message == WM_CHAR && wparam >= 32) {
        KeyFilter filter = control_state(window, control).key_filter;
        bool taken = wparam < 128 ? key_filter_accepts(filter, static_cast<char>(wparam))
                                  : filter == KeyFilter::none || filter == KeyFilter::no_space;
        if (!taken) {
            MessageBeep(MB_OK);
            return 0;
        }
    }
    if (message == WM_KEYDOWN && (wparam == VK_UP || wparam == VK_DOWN)) {
        int up_down = up_down_of_buddy(window, control);
        if (up_down && is_control_enabled(window, up_down)) {
            step_up_down(window, up_down, wparam == VK_UP ? 1 : -1);
            return 0;
        }
    }
    return DefSubclassProc(hwnd, message, wparam, lparam);
}

void prepare_controls(Window* window, HWND dialog) {
    const DialogLayout& layout = *window_state(window).layout;
    for (size_t i = 0; i < layout.control_count; ++i) {
        const ControlLayout& c = layout.controls[i];
        HWND hwnd = c.id == control_none ? nullptr : GetDlgItem(dialog, c.id);
        if (!hwnd) continue;
        switch (c.kind) {
        case ControlKind::edit:
        case ControlKind::password_edit:
            SetWindowSubclass(hwnd, edit_keys, 1, reinterpret_cast<DWORD_PTR>(window));
            break;
        case ControlKind::icon: {
            int size = 32 * dpi_of(dialog) / 96;
            SendMessageW(hwnd, STM_SETICON, reinterpret_cast<WPARAM>(icon(std::atoi(c.text ? c.text : "0"), size)), 0);
            break;
        }
        case ControlKind::up_down:
            // The arrows' own position stays in the middle: each click is a step of the layer's.
            SendMessageW(hwnd, UDM_SETRANGE32, 0, 100);
            SendMessageW(hwnd, UDM_SETPOS32, 0, 50);
            break;
        default: break;
        }
    }
}

// The check boxes and radio buttons as the user left them: a radio button clears the others of
// its group by itself.
static void read_checks(Window* window) {
    const DialogLayout* layout = window_state(window).layout;
    if (!layout) return;
    for (size_t i = 0; i < layout->control_count; ++i) {
        const ControlLayout& c = layout->controls[i];
        if (c.kind != ControlKind::check_box && c.kind != ControlKind::radio_button) continue;
        if (HWND hwnd = control_hwnd(window, c.id))
            control_state(window, c.id).checked = SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
}

static void notify(Window* window, int control, Notification notification) {
    send_message(window, WM_COMMAND, command_wparam(control, notification), 0);
}

static INT_PTR on_command(Window* window, WPARAM wparam, LPARAM lparam) {
    int id = LOWORD(wparam);
    unsigned code = HIWORD(wparam);
    // Menus, accelerators, Return and Escape from the dialog manager: commands, as clicks.
    if (!lparam || id == IDCANCEL) {
        if (code <= 1) notify(window, id, Notification::clicked);
        return TRUE;
    }
    if (program_changes) return TRUE;
    switch (control_kind(window, id)) {
    case ControlKind::push_button:
    case ControlKind::default_button:
        if (code == BN_CLICKED) notify(window, id, Notification::clicked);
        break;
    case ControlKind::check_box:
    case ControlKind::radio_button:
        if (code == BN_CLICKED) {
            read_checks(window);
            notify(window, id, Notification::clicked);
        }
        break;
    case ControlKind::edit:
    case ControlKind::password_edit:
        if (code == EN_CHANGE) {
            control_state(window, id).text = window_text(reinterpret_cast<HWND>(lparam));
            notify(window, id, Notification::text_changed);
        }
        break;
    case ControlKind::list_box:
        if (code == LBN_SELCHANGE) notify(window, id, Notification::selection_changed);
        if (code == LBN_DBLCLK) notify(window, id, Notification::double_click);
        break;
    case ControlKind::drop_down:
        if (code == CBN_SELCHANGE) notify(window, id, Notification::selection_changed);
        break;
    default: break;
    }
    return TRUE;
}

static INT_PTR answer(HWND hwnd, LRESULT result) {
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}

static INT_PTR on_notify(Window* window, HWND hwnd, const NMHDR* header) {
    if (header->code == UDN_DELTAPOS) {
        int control = static_cast<int>(header->idFrom);
        const auto* change = reinterpret_cast<const NMUPDOWN*>(header);
        if (change->iDelta != 0 && is_control_enabled(window, control))
            step_up_down(window, control, change->iDelta > 0 ? 1 : -1);
        // The arrows' own position never moves.
        return answer(hwnd, TRUE);
    }
    if (header->code == TCN_SELCHANGE && header->idFrom == static_cast<UINT_PTR>(sheet_tabs_id)) {
        // The sheet decides: the page being left may refuse, and then its tab stays chosen.
        int target = static_cast<int>(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0));
        SendMessageW(header->hwndFrom, TCM_SETCURSEL, static_cast<WPARAM>(sheet_current_page(window)), 0);
        sheet_select_page(window, target);
        return TRUE;
    }
    return FALSE;
}

static void on_tray_host_restarted(Window* window) {
    WindowState& state = window_state(window);
    if (!state.tray_wanted) return;
    bool was_in_tray = state.has_tray_icon;
    native(window)->in_tray = false;
    bool now = put_tray_icon(window, true);
    if (now != was_in_tray) post_message(window, WM_TRAY_HOST_CHANGED, now ? 1 : 0, 0);
}

INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) return FALSE;  // the layer sends its own once the window is adopted
    Window* window = window_of(hwnd);
    if (!window || !native(window)) return FALSE;
    if (message == taskbar_created && taskbar_created) {
        on_tray_host_restarted(window);
        return FALSE;
    }
    switch (message) {
    case WM_COMMAND: return on_command(window, wparam, lparam);
    case WM_NOTIFY: return on_notify(window, hwnd, reinterpret_cast<const NMHDR*>(lparam));
    case WM_CLOSE:
        send_message(window, WM_COMMAND, command_wparam(IDCANCEL, Notification::clicked), 0);
        return TRUE;
    case WM_HELP:
        send_message(window, WM_HELP, 0, 0);
        return TRUE;
    case WM_ENDSESSION:
        if (wparam) send_message(window, WM_ENDSESSION, 1, 0);
        return TRUE;
    case WM_SIZE:
        window_state(window).minimized = wparam == SIZE_MINIMIZED;
        return FALSE;
    case WM_PAINT: {
        if (native(window)->pictures.empty()) return FALSE;
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        paint_pictures(window, dc);
        EndPaint(hwnd, &paint);
        return TRUE;
    }
    case wm_picture:
        native(window)->pictures[static_cast<int>(wparam)] = static_cast<int>(lparam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case wm_tray:
        // The shell's mouse messages; the window hears of presses only, as in every backend.
        if (LOWORD(lparam) == WM_LBUTTONDOWN || LOWORD(lparam) == WM_RBUTTONDOWN)
            post_message(window, window_state(window).tray_callback, 0, LOWORD(lparam));
        return TRUE;
    default: return FALSE;
    }
}

bool handle_keys(MSG* msg) {
    if (msg->message != WM_KEYDOWN || msg->wParam != VK_F1) return false;
    // F1 asks the window it was pressed in for its help (a sheet passes it to its page).
    Window* window = window_of(GetAncestor(msg->hwnd, GA_ROOT));
    if (!window) return false;
    send_message(window, WM_HELP, 0, 0);
    return true;
}

// ---- The controls' state -----------------------------------------------------------------------

void Win32Backend::set_control_text(Window* window, int control, const char* text) {
    UiBackend::set_control_text(window, control, text);
    if (HWND hwnd = control_hwnd(window, control)) {
        ProgramChange change;
        SetWindowTextW(hwnd, wide(text).c_str());
    }
}

std::string Win32Backend::control_text(Window* window, int control) {
    HWND hwnd = control_hwnd(window, control);
    return hwnd ? window_text(hwnd) : UiBackend::control_text(window, control);
}

void Win32Backend::enable_control(Window* window, int control, bool enabled) {
    UiBackend::enable_control(window, control, enabled);
    if (HWND hwnd = control_hwnd(window, control)) EnableWindow(hwnd, enabled);
}

bool Win32Backend::is_control_enabled(Window* window, int control) {
    HWND hwnd = control_hwnd(window, control);
    return hwnd ? IsWindowEnabled(hwnd) != 0 : UiBackend::is_control_enabled(window, control);
}

void Win32Backend::set_control_focus(Window* window, int control) {
    UiBackend::set_control_focus(window, control);
    HWND hwnd = control_hwnd(window, control);
    if (!hwnd) return;
    // The dialog manager moves the focus, so that a push button it leaves or reaches shows it; a
    // page's focus is its sheet's. An unchecked radio button that gets the focus tells its dialog it
    // was clicked: that is the program's doing here, and chooses nothing.
    ProgramChange change;
    SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hwnd), TRUE);
}

void Win32Backend::check_control(Window* window, int control, bool checked) {
    UiBackend::check_control(window, control, checked);
    // The whole group as the state has it now.
    const DialogLayout* layout = window_state(window).layout;
    if (!layout) return;
    ProgramChange change;
    for (size_t i = 0; i < layout->control_count; ++i) {
        const ControlLayout& c = layout->controls[i];
        if (c.kind != ControlKind::check_box && c.kind != ControlKind::radio_button) continue;
        if (HWND hwnd = control_hwnd(window, c.id))
            SendMessageW(hwnd, BM_SETCHECK, control_state(window, c.id).checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

bool Win32Backend::is_control_checked(Window* window, int control) {
    HWND hwnd = control_hwnd(window, control);
    return hwnd ? SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED : UiBackend::is_control_checked(window, control);
}

void Win32Backend::limit_control_text(Window* window, int control, int limit) {
    UiBackend::limit_control_text(window, control, limit);
    if (HWND hwnd = control_hwnd(window, control)) {
        ProgramChange change;
        SendMessageW(hwnd, EM_SETLIMITTEXT, static_cast<WPARAM>(limit > 0 ? limit : 0), 0);
        // A text longer than the new limit is cut, as the state's is.
        if (limit > 0 && GetWindowTextLengthW(hwnd) > limit)
            SetWindowTextW(hwnd, wide(control_state(window, control).text).c_str());
    }
}

void Win32Backend::list_insert(Window* window, int control, int index, const char* text, intptr_t data) {
    UiBackend::list_insert(window, control, index, text, data);
    HWND hwnd = control_hwnd(window, control);
    if (!hwnd) return;
    UINT insert = control_kind(window, control) == ControlKind::drop_down ? CB_INSERTSTRING : LB_INSERTSTRING;
    SendMessageW(hwnd, insert, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(wide(text).c_str()));
}

void Win32Backend::list_delete(Window* window, int control, int index) {
    UiBackend::list_delete(window, control, index);
    HWND hwnd = control_hwnd(window, control);
    if (!hwnd) return;
    bool combo = control_kind(window, control) == ControlKind::drop_down;
    if (index < 0) SendMessageW(hwnd, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
    else SendMessageW(hwnd, combo ? CB_DELETESTRING : LB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

int Win32Backend::list_selection(Window* window, int control) {
    if (HWND hwnd = control_hwnd(window, control)) {
        bool combo = control_kind(window, control) == ControlKind::drop_down;
        LRESULT selection = SendMessageW(hwnd, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
        control_state(window, control).selection = selection < 0 ? -1 : static_cast<int>(selection);
    }
    return UiBackend::list_selection(window, control);
}

void Win32Backend::list_select(Window* window, int control, int index) {
    UiBackend::list_select(window, control, index);
    if (HWND hwnd = control_hwnd(window, control)) {
        bool combo = control_kind(window, control) == ControlKind::drop_down;
        SendMessageW(hwnd, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
}

}  // namespace win32_backend
