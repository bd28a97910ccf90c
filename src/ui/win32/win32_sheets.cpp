// The Win32 backend's property sheets and wizards: a dialog with tabs (or a wizard's heading) and
// the sheet's buttons, each page a child dialog of its own template inside it. The layer's sheet
// keeps the pages' order, the buttons' states and the notifications, as in every backend.

#include "ui/win32/win32_parts.h"

namespace win32_backend {

// Builds the sheet's dialog and its page dialogs, then keeps the visible page and the buttons in
// step with the layer's WindowState. build_sheet must come first: it works out page_area, where
// build_page places each child, and stores the record the other methods look up. show_sheet_page
// and update_sheet_buttons only carry state over to the widgets; they decide nothing themselves.
// An owner may be a child window such as a page, so its top-level ancestor is used as the dialog's
// owner.
static HWND owner_root(Window* owner) {
    Win32Window* o = native(owner);
    return o ? GetAncestor(o->hwnd, GA_ROOT) : nullptr;
}

bool Win32Backend::build_sheet(Window* sheet) {
    WindowState& state = window_state(sheet);
    std::vector<WORD> words = sheet_template(*state.layout, state.wizard, state.caption.c_str());
    HWND hwnd = create_from_template(words, owner_root(state.owner), sheet);
    if (!hwnd) return false;
    auto* n = new Win32Window;
    n->hwnd = hwnd;
    state.backend_data = n;
    live_windows.insert(sheet);
    remember_hwnd(sheet, hwnd);
    constexpr int margin = 7, title_height = 12;
    if (state.wizard) {
        n->page_title = GetDlgItem(hwnd, wizard_title_id);
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof font, &font);
        font.lfWeight = FW_BOLD;
        // The control does not take ownership of a font set with WM_SETFONT, so the record keeps
        // the handle.
        n->title_font = CreateFontIndirectW(&font);
        SendMessageW(n->page_title, WM_SETFONT, reinterpret_cast<WPARAM>(n->title_font), FALSE);
        // In dialog units until MapDialogRect turns them into pixels for this dialog's font. The
        // page starts at (7, 23): margin 7, then title 12 and a gap of 4 below it.
        n->page_area = RECT{margin, margin + title_height + 4, margin + state.layout->width,
                            margin + title_height + 4 + state.layout->height};
        MapDialogRect(hwnd, &n->page_area);
    } else {
        n->tab = GetDlgItem(hwnd, sheet_tabs_id);
        for (size_t i = 0; i < state.pages.size(); ++i) {
            std::wstring title = wide(state.pages[i].title ? state.pages[i].title : "");
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            // pszText wants a writable buffer; title outlives the call because SendMessageW
            // returns only once the message is handled.
            item.pszText = title.data();
            SendMessageW(n->tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
        }
        GetWindowRect(n->tab, &n->page_area);
        MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&n->page_area), 2);
        // Asked after the tabs are in, because the height of their row decides what is left for
        // pages. FALSE goes from the control's outer rectangle to its display area.
        SendMessageW(n->tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&n->page_area));
    }
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon(program_icon, GetSystemMetrics(SM_CXSMICON))));
    RECT r, area;
    GetWindowRect(hwnd, &r);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // Centred in the work area, which leaves out the taskbar: a 400-pixel window in an area from 0
    // to 1920 goes to 760. Adding area.left and area.top matters when the area does not start at
    // 0.
    SetWindowPos(hwnd, nullptr, area.left + (area.right - area.left - (r.right - r.left)) / 2,
                 area.top + (area.bottom - area.top - (r.bottom - r.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

// Fails if the sheet has no native window yet. The page is made a child of the sheet's dialog, not
// of the tab control, so its position is in the dialog's client coordinates, as page_area is.
bool Win32Backend::build_page(Window* sheet, Window* page) {
    Win32Window* s = native(sheet);
    if (!s) return false;
    std::vector<WORD> words = dialog_template(*window_state(page).layout, TemplateKind::page, "");
    HWND hwnd = create_from_template(words, s->hwnd, page);
    if (!hwnd) return false;
    // Above the tabs, in the place they leave for pages.
    SetWindowPos(hwnd, HWND_TOP, s->page_area.left, s->page_area.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    auto* n = new Win32Window;
    n->hwnd = hwnd;
    window_state(page).backend_data = n;
    live_windows.insert(page);
    remember_hwnd(page, hwnd);
    prepare_controls(page, hwnd);
    return true;
}

void Win32Backend::show_sheet_page(Window* sheet, int index) {
    Win32Window* s = native(sheet);
    if (!s) return;
    const WindowState& state = window_state(sheet);
    // Pages that have no native window yet are passed over. index counts in page_windows and in
    // pages alike, so the two lists must keep the same order.
    for (size_t i = 0; i < state.page_windows.size(); ++i)
        if (Win32Window* p = native(state.page_windows[i]))
            ShowWindow(p->hwnd, static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so setting the tab here does not come back as a user's
    // page change.
    if (s->tab) SendMessageW(s->tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (s->page_title) {
        const char* title = state.pages[static_cast<size_t>(index)].title;
        SetWindowTextW(s->page_title, wide(title ? title : "").c_str());
    }
}

void Win32Backend::update_sheet_buttons(Window* sheet) {
    Win32Window* s = native(sheet);
    if (!s) return;
    const bool wizard = window_state(sheet).wizard;
    for (int id : {sheet_button_ok, sheet_button_cancel, sheet_button_apply, sheet_button_back, sheet_button_next,
                   sheet_button_finish}) {
        HWND button = GetDlgItem(s->hwnd, id);
        // A button this dialog does not have is skipped, so one list of ids serves sheets and
        // wizards.
        if (!button) continue;
        EnableWindow(button, is_sheet_button_enabled(sheet, id));
    }
    if (!wizard) return;
    // Finish replaces Next, in its place, and Return presses the one shown.
    bool finish = is_sheet_button_enabled(sheet, sheet_button_finish);
    ShowWindow(GetDlgItem(s->hwnd, sheet_button_finish), finish ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(s->hwnd, sheet_button_next), finish ? SW_HIDE : SW_SHOW);
    // Without this, Return could still go to the button that has just been hidden.
    SendMessageW(s->hwnd, DM_SETDEFID, static_cast<WPARAM>(finish ? sheet_button_finish : sheet_button_next), 0);
}

}  // namespace win32_backend
