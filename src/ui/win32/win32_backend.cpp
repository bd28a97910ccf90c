// The Win32 backend: the loop and its wake-ups, modal loops, message boxes, windows made from
// dialog templates and their placement, the file and folder choosers. Controls, sheets, the tray
// and menus, pictures and the templates are in files of their own.
#include "ui/win32/win32_backend.h"

#include "ui/win32/win32_parts.h"


#include <atomic>
#include <algorithm>
#include <cwchar>

#include "platform/win32/wide_text.h"

namespace win32_backend {

std::set<Window*> live_windows;
int program_changes = 0;

static std::mutex hwnd_mutex;
static std::map<Window*, HWND> hwnds;  // for the threads that draw pictures
static std::atomic<bool> wake_pending{false};
static Win32Backend* instance = nullptr;

Win32Backend* backend() { return instance; }

std::wstring wide(const char* text) { return wide_from_utf8(text ? text : ""); }
std::wstring wide(const std::string& text) { return wide_from_utf8(text.c_str()); }
std::string narrow(const wchar_t* text) { return text ? utf8_from_wide(text) : std::string(); }

std::string window_text(HWND hwnd) {
    int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    int got = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return narrow(text.c_str());
}

Win32Window* native(Window* window) {
    return window && live_windows.count(window) ? static_cast<Win32Window*>(window_state(window).backend_data) : nullptr;
}

HWND control_hwnd(Window* window, int control) {
    Win32Window* n = native(window);
    return n ? GetDlgItem(n->hwnd, control) : nullptr;
}

Window* window_of(HWND hwnd) {
    if (!hwnd) return nullptr;
    std::lock_guard lock(hwnd_mutex);
    for (const auto& [window, own] : hwnds)
        if (own == hwnd) return window;
    return nullptr;
}

HWND hwnd_for_any_thread(Window* window) {
    std::lock_guard lock(hwnd_mutex);
    auto it = hwnds.find(window);
    return it == hwnds.end() ? nullptr : it->second;
}

void remember_hwnd(Window* window, HWND hwnd) {
    std::lock_guard lock(hwnd_mutex);
    hwnds[window] = hwnd;
}

void forget_hwnd(Window* window) {
    std::lock_guard lock(hwnd_mutex);
    hwnds.erase(window);
}

const ControlLayout* layout_control(Window* window, int control) {
    const DialogLayout* layout = window_state(window).layout;
    if (layout)
        for (size_t i = 0; i < layout->control_count; ++i)
            if (layout->controls[i].id == control) return &layout->controls[i];
    return nullptr;
}

ControlKind control_kind(Window* window, int control) {
    const ControlLayout* c = layout_control(window, control);
    return c ? c->kind : ControlKind::push_button;
}

int dpi_of(HWND hwnd) {
    UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
    return dpi ? static_cast<int>(dpi) : 96;
}

// The dialog manager's keyboard (Tab, arrows, Return, Escape) for the window the message is for.
static bool dialog_message(MSG* msg) {
    HWND root = GetAncestor(msg->hwnd, GA_ROOT);
    return root && window_of(root) && IsDialogMessageW(root, msg);
}

static void run_one(MSG* msg) {
    if (handle_keys(msg) || dialog_message(msg)) return;
    TranslateMessage(msg);
    DispatchMessageW(msg);
}

bool pump_until(Window* window, bool (*done)(Window*)) {
    MSG msg;
    while (!done(window)) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The main loop is to end: this loop ends first, and the quit stays asked for.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (got < 0) return false;
        run_one(&msg);
    }
    return true;
}

static LRESULT CALLBACK wake_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == wm_wake) {
        // Cleared first: a message queued while these are handled wakes the loop again.
        wake_pending = false;
        dispatch_pending_messages();
        return 0;
    }
    if (message == wm_quit) {
        PostQuitMessage(static_cast<int>(wparam));
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32Backend::wake() {
    if (!wake_pending.exchange(true)) PostMessageW(wake_window, wm_wake, 0, 0);
}

int Win32Backend::run_loop() {
    MSG msg;
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(msg.wParam);
        if (got < 0) return -1;
        run_one(&msg);
    }
}

void Win32Backend::quit_loop(int code) {
    if (GetCurrentThreadId() == ui_thread) PostQuitMessage(code);
    else PostMessageW(wake_window, wm_quit, static_cast<WPARAM>(code), 0);
}

// ---- Message boxes ---------------------------------------------------------------------------

static HHOOK box_hook = nullptr;
static bool box_yes_no = false;

// A box with Yes and No has no Cancel: Escape and the close box answer No, as in every backend.
static LRESULT CALLBACK yes_no_box(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
    if ((message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) || message == WM_CLOSE ||
        (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_CLOSE)) {
        EndDialog(hwnd, IDNO);
        return 0;
    }
    if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, yes_no_box, 1);
    return DefSubclassProc(hwnd, message, wparam, lparam);
}

static LRESULT CALLBACK box_opening(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_ACTIVATE) {
        auto box = reinterpret_cast<HWND>(wparam);
        wchar_t name[16] = L"";
        GetClassNameW(box, name, 16);
        if (std::wcscmp(name, L"#32770") == 0) {
            // The box is a window of the program: its icon in the title bar and on the task bar.
            SendMessageW(box, WM_SETICON, ICON_SMALL,
                         reinterpret_cast<LPARAM>(icon(program_icon, GetSystemMetrics(SM_CXSMICON))));
            SendMessageW(box, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon(program_icon, GetSystemMetrics(SM_CXICON))));
            if (box_yes_no) {
                EnableMenuItem(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
                SetWindowSubclass(box, yes_no_box, 1, 0);
            }
            HHOOK hook = box_hook;
            box_hook = nullptr;
            LRESULT result = CallNextHookEx(hook, code, wparam, lparam);
            UnhookWindowsHookEx(hook);
            return result;
        }
    }
    return CallNextHookEx(box_hook, code, wparam, lparam);
}

int Win32Backend::message_box(Window* owner, const char* text, const char* title, unsigned style) {
    Win32Window* o = native(owner);
    HWND parent = o && IsWindowVisible(o->hwnd) ? o->hwnd : nullptr;
    box_yes_no = (style & MB_YESNO) != 0;
    if (box_hook) UnhookWindowsHookEx(box_hook);
    box_hook = SetWindowsHookExW(WH_CBT, box_opening, nullptr, GetCurrentThreadId());
    // The layer's styles are Windows' own values.
    UINT flags = (style & (MB_YESNO | 0xF0)) | (parent ? 0u : static_cast<UINT>(MB_SETFOREGROUND));
    int answer = MessageBoxW(parent, wide(text).c_str(), wide(title).c_str(), flags);
    if (box_hook) {
        UnhookWindowsHookEx(box_hook);
        box_hook = nullptr;
    }
    if (answer == IDYES || answer == IDNO) return answer;
    return box_yes_no ? IDNO : IDOK;
}

void Win32Backend::beep() { MessageBeep(MB_OK); }

// ---- Dialogs -----------------------------------------------------------------------------------

static HWND owner_hwnd(Window* owner) {
    Win32Window* o = native(owner);
    return o ? GetAncestor(o->hwnd, GA_ROOT) : nullptr;
}

static void set_window_icons(Win32Window* n, int number) {
    SendMessageW(n->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon(number, GetSystemMetrics(SM_CXSMICON))));
    SendMessageW(n->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon(number, GetSystemMetrics(SM_CXICON))));
}

static void centre_on_work_area(HWND hwnd) {
    RECT r, area;
    GetWindowRect(hwnd, &r);
    MONITORINFO info{sizeof info, {}, {}, 0};
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info);
    area = info.rcWork;
    int width = r.right - r.left, height = r.bottom - r.top;
    SetWindowPos(hwnd, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Made from a template: registered as the window's native record.
static Win32Window* adopt(Window* window, HWND hwnd) {
    auto* n = new Win32Window;
    n->hwnd = hwnd;
    window_state(window).backend_data = n;
    live_windows.insert(window);
    remember_hwnd(window, hwnd);
    return n;
}

HWND create_from_template(const std::vector<WORD>& words, HWND parent, Window* window) {
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(words.data()),
                                      parent, dialog_proc, reinterpret_cast<LPARAM>(window));
}

bool Win32Backend::build_dialog(Window* window) {
    if (!UiBackend::build_dialog(window)) return false;
    WindowState& state = window_state(window);
    const DialogLayout& layout = *state.layout;
    std::vector<WORD> words =
        dialog_template(layout, state.modal ? TemplateKind::modal : TemplateKind::modeless, layout.caption);
    HWND hwnd = create_from_template(words, owner_hwnd(state.owner), window);
    if (!hwnd) return false;
    Win32Window* n = adopt(window, hwnd);
    if (layout.menu) {
        n->menu = build_menu_bar(layout.menu, layout.menu_count);
        SetMenu(hwnd, n->menu);
        // The menu bar takes its height from the client area: the window grows to give it back.
        RECT client{0, 0, layout.width, layout.height};
        MapDialogRect(hwnd, &client);
        AdjustWindowRectExForDpi(&client, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), TRUE,
                                 static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)),
                                 static_cast<UINT>(dpi_of(hwnd)));
        SetWindowPos(hwnd, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    set_window_icons(n, layout.icon ? layout.icon : program_icon);
    prepare_controls(window, hwnd);
    centre_on_work_area(hwnd);
    return true;
}

void Win32Backend::tear_down_dialog(Window* window) {
    Win32Window* n = native(window);
    if (!n) return;
    remove_tray_icon(window);
    live_windows.erase(window);
    forget_hwnd(window);
    window_state(window).backend_data = nullptr;
    // An owner disabled for this dialog gets its input back before the dialog goes, so that the
    // focus returns to it.
    if (HWND owner = GetWindow(n->hwnd, GW_OWNER); owner && window_state(window).modal) EnableWindow(owner, TRUE);
    DestroyWindow(n->hwnd);
    if (n->title_font) DeleteObject(n->title_font);
    delete n;
}

static void focus_default_button(Window* window, HWND hwnd) {
    const DialogLayout* layout = window_state(window).layout;
    if (!layout) return;
    for (size_t i = 0; i < layout->control_count; ++i)
        if (layout->controls[i].kind == ControlKind::default_button) {
            HWND button = GetDlgItem(hwnd, layout->controls[i].id);
            if (button && IsWindowEnabled(button)) SendMessageW(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
            return;
        }
}

static bool modal_done(Window* window) { return !is_window(window) || !native(window) || window_state(window).ended; }

int Win32Backend::run_modal(Window* window) {
    Win32Window* n = native(window);
    if (!n) return window_state(window).ended ? window_state(window).result : -1;
    HWND hwnd = n->hwnd;
    HWND owner = GetWindow(hwnd, GW_OWNER);
    bool owner_was_enabled = owner && IsWindowEnabled(owner);
    if (owner_was_enabled) EnableWindow(owner, FALSE);
    window_state(window).visible = true;
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    focus_default_button(window, hwnd);
    bool finished = pump_until(window, modal_done);
    if (owner_was_enabled) EnableWindow(owner, TRUE);
    if (!is_window(window)) return 0;
    if (native(window)) ShowWindow(hwnd, SW_HIDE);
    window_state(window).visible = false;
    return finished && window_state(window).ended ? window_state(window).result : 0;
}

void Win32Backend::end_modal(Window* window, int result) {
    UiBackend::end_modal(window, result);
    // The modal loop sleeps in GetMessage: a message makes it look again.
    PostMessageW(wake_window, WM_NULL, 0, 0);
}

void Win32Backend::show_window(Window* window, ShowCommand command) {
    UiBackend::show_window(window, command);
    Win32Window* n = native(window);
    if (!n) return;
    switch (command) {
    case ShowCommand::hide: ShowWindow(n->hwnd, SW_HIDE); break;
    case ShowCommand::normal: {
        bool was_hidden = !IsWindowVisible(n->hwnd);
        ShowWindow(n->hwnd, IsIconic(n->hwnd) ? SW_RESTORE : SW_SHOW);
        if (was_hidden) focus_default_button(window, n->hwnd);
        break;
    }
    case ShowCommand::minimize: ShowWindow(n->hwnd, SW_MINIMIZE); break;
    case ShowCommand::maximize: {
        // A dialog has no maximise box: it takes the work area of its screen itself.
        if (IsIconic(n->hwnd)) ShowWindow(n->hwnd, SW_RESTORE);
        MONITORINFO info{sizeof info, {}, {}, 0};
        GetMonitorInfoW(MonitorFromWindow(n->hwnd, MONITOR_DEFAULTTOPRIMARY), &info);
        const RECT& a = info.rcWork;
        SetWindowPos(n->hwnd, nullptr, a.left, a.top, a.right - a.left, a.bottom - a.top, SWP_NOZORDER);
        ShowWindow(n->hwnd, SW_SHOW);
        break;
    }
    }
}

void Win32Backend::bring_to_front(Window* window) {
    Win32Window* n = native(window);
    if (!n || !IsWindowVisible(n->hwnd)) return;
    SetForegroundWindow(n->hwnd);
    BringWindowToTop(n->hwnd);
}

void Win32Backend::set_window_caption(Window* window, const char* caption) {
    UiBackend::set_window_caption(window, caption);
    if (Win32Window* n = native(window)) SetWindowTextW(n->hwnd, wide(caption).c_str());
}

void Win32Backend::window_position(Window* window, int* left, int* top) {
    Win32Window* n = native(window);
    if (!n) return UiBackend::window_position(window, left, top);
    RECT r;
    GetWindowRect(n->hwnd, &r);
    *left = r.left;
    *top = r.top;
}

void Win32Backend::move_window(Window* window, int left, int top) {
    UiBackend::move_window(window, left, top);
    if (Win32Window* n = native(window))
        SetWindowPos(n->hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Backend::centre_window(Window* window, Window* over) {
    UiBackend::centre_window(window, over);
    Win32Window* n = native(window);
    if (!n) return;
    Win32Window* o = native(over);
    if (!o || !IsWindowVisible(o->hwnd)) return centre_on_work_area(n->hwnd);
    RECT around, size;
    GetWindowRect(o->hwnd, &around);
    GetWindowRect(n->hwnd, &size);
    int width = size.right - size.left, height = size.bottom - size.top;
    int left = around.left + (around.right - around.left - width) / 2;
    int top = around.top + (around.bottom - around.top - height) / 2;
    // Kept on the screen when the window it centres over is near an edge.
    MONITORINFO info{sizeof info, {}, {}, 0};
    GetMonitorInfoW(MonitorFromWindow(o->hwnd, MONITOR_DEFAULTTONEAREST), &info);
    const RECT& a = info.rcWork;
    left = std::max<long>(a.left, std::min<long>(left, a.right - width));
    top = std::max<long>(a.top, std::min<long>(top, a.bottom - height));
    SetWindowPos(n->hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Backend::desktop_size(int* width, int* height) {
    *width = GetSystemMetrics(SM_CXSCREEN);
    *height = GetSystemMetrics(SM_CYSCREEN);
}

// ---- Choosers ----------------------------------------------------------------------------------

static std::wstring system_path(const std::string& path) {
    std::wstring text = wide(path);
    for (wchar_t& c : text)
        if (c == L'/') c = L'\\';
    return text;
}

static std::string program_path(const wchar_t* path) {
    std::string text = narrow(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// The shell's own chooser (the one every program of today shows); false when cancelled.
static bool run_chooser(Window* owner, const char* title, bool folders, const char* filter_name, const char* pattern,
                        std::string* path) {
    IFileOpenDialog* chooser = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&chooser))))
        return false;
    FILEOPENDIALOGOPTIONS options = 0;
    chooser->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | (folders ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST);
    chooser->SetOptions(options);
    chooser->SetTitle(wide(title).c_str());
    std::wstring filter_text = wide(filter_name ? filter_name : ""), pattern_text = wide(pattern ? pattern : "*.*");
    if (!folders) {
        COMDLG_FILTERSPEC filter{filter_text.c_str(), pattern_text.c_str()};
        chooser->SetFileTypes(1, &filter);
    }
    // The start is a folder (ending in "/") or a file in one.
    std::string folder = *path, name;
    if (!folders && !folder.empty() && folder.back() != '/') {
        size_t slash = folder.rfind('/');
        name = slash == std::string::npos ? folder : folder.substr(slash + 1);
        folder = slash == std::string::npos ? "" : folder.substr(0, slash + 1);
    }
    IShellItem* start = nullptr;
    if (!folder.empty() && SUCCEEDED(SHCreateItemFromParsingName(system_path(folder).c_str(), nullptr, IID_PPV_ARGS(&start)))) {
        chooser->SetFolder(start);
        start->Release();
    }
    if (!name.empty()) chooser->SetFileName(wide(name).c_str());
    bool chosen = false;
    if (chooser->Show(owner_hwnd(owner)) == S_OK) {
        IShellItem* result = nullptr;
        wchar_t* text = nullptr;
        if (SUCCEEDED(chooser->GetResult(&result)) && SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &text))) {
            *path = program_path(text);
            chosen = true;
            CoTaskMemFree(text);
        }
        if (result) result->Release();
    }
    chooser->Release();
    return chosen;
}

bool Win32Backend::choose_folder(Window* owner, const char* title, std::string* path) {
    return run_chooser(owner, title, true, nullptr, nullptr, path);
}

bool Win32Backend::choose_file(Window* owner, const char* title, const char* filter_name, const char* pattern,
                               std::string* path) {
    return run_chooser(owner, title, false, filter_name, pattern, path);
}

void Win32Backend::draw_picture(Window* window, int place_control, int bitmap) {
    // Any thread: the dialog draws it in its own thread; a window gone meanwhile is left alone.
    if (HWND hwnd = hwnd_for_any_thread(window)) PostMessageW(hwnd, wm_picture, static_cast<WPARAM>(place_control), bitmap);
}

}  // namespace win32_backend

using namespace win32_backend;

UiBackend* start_desktop_backend(int, char**) {
    if (instance) return instance;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_TAB_CLASSES |
                                                       ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&controls);
    // The shell's choosers need a single-threaded apartment on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WNDCLASSEXW wake_class{};
    wake_class.cbSize = sizeof wake_class;
    wake_class.lpfnWndProc = wake_proc;
    wake_class.hInstance = GetModuleHandleW(nullptr);
    wake_class.lpszClassName = L"AmbrelleWake";
    if (!RegisterClassExW(&wake_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    HWND wake_window = CreateWindowExW(0, L"AmbrelleWake", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    if (!wake_window) return nullptr;
    taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    instance = new Win32Backend;
    instance->wake_window = wake_window;
    instance->ui_thread = GetCurrentThreadId();
    set_ui_backend(instance);
    become_ui_thread();
    return instance;
}
