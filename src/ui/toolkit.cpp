/*
 * Puts windows, dialogs, controls, lists, menus, choosers and property sheets on top of whatever
 * backend ui_backend() returns. Calls that change something are mostly checked here and passed to
 * that backend, while many queries read the WindowState and ControlState records directly. A
 * dialog is created, gets its state filled in, is built by the backend, and then has its procedure
 * called with WM_INITDIALOG; a modal one runs until end_dialog and is torn down afterwards. A
 * property sheet is a window with its own procedure that creates its pages on demand and asks them
 * through WM_NOTIFY before it moves, applies or closes. Without a backend, or with a null window,
 * most routines do nothing and return a neutral value such as 0, -1, false or an empty string.
 */
#include "ui/toolkit.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/ascii_case.h"
#include "ui/ui_backend.h"
#include "ui/window_state.h"

// Folds two tests into one: a null result means either no window or no installed backend, so
// callers need a single check before they forward a call.
static UiBackend* backend_for(Window* window) { return window ? ui_backend() : nullptr; }

// ---- The toolkit's routines ------------------------------------------------------------------

static Window* make_dialog(const DialogLayout* layout, Window* owner, WindowProc proc, void* user_data, bool modal) {
    UiBackend* backend = ui_backend();
    if (!backend || !layout) return nullptr;
    Window* window = create_window(proc, user_data);
    // The backend's build_dialog receives only the window, so layout, owner and the modal flag
    // must be in its state before that call.
    WindowState& state = window_state(window);
    state.layout = layout;
    state.owner = owner;
    state.modal = modal;
    if (!backend->build_dialog(window)) {
        // WM_INITDIALOG has not been sent at this point, so the procedure never hears of a dialog
        // that failed to build, and no WM_DESTROY is sent for it either.
        destroy_window(window);
        return nullptr;
    }
    return window;
}

Window* create_dialog(const DialogLayout* layout, Window* owner, WindowProc proc, void* user_data) {
    Window* window = make_dialog(layout, owner, proc, user_data, false);
    // The procedure is called directly and its return value is ignored. Showing the dialog is left
    // to the caller.
    if (window) proc(window, WM_INITDIALOG, 0, 0);
    return window;
}

int dialog_box(const DialogLayout* layout, Window* owner, WindowProc proc, void* user_data) {
    // From another thread the same call is repeated on the user-interface thread, where this test
    // passes and the dialog really runs. The arguments are captured by value, but the layout and
    // user data they point to must stay alive until the dialog ends.
    if (!is_ui_thread())
        return static_cast<int>(run_on_ui_thread([=] { return intptr_t{dialog_box(layout, owner, proc, user_data)}; }));
    Window* window = make_dialog(layout, owner, proc, user_data, true);
    if (!window) return -1;
    proc(window, WM_INITDIALOG, 0, 0);
    // The procedure may already have ended the dialog while handling WM_INITDIALOG. In that case
    // the modal loop is skipped and the stored result is used. The result is copied to a local
    // because destroy_dialog frees the state that holds it.
    int result = window_state(window).ended ? window_state(window).result : ui_backend()->run_modal(window);
    destroy_dialog(window);
    return result;
}

void end_dialog(Window* dialog, int result) {
    if (UiBackend* backend = backend_for(dialog)) backend->end_modal(dialog, result);
}

void destroy_dialog(Window* dialog) {
    if (!dialog) return;
    // WM_DESTROY goes first, while the controls still exist, so the procedure can still read them.
    // The widgets go next and the window last, since the backend needs the window to find what to
    // take down.
    send_message(dialog, WM_DESTROY, 0, 0);
    if (UiBackend* backend = ui_backend()) backend->tear_down_dialog(dialog);
    destroy_window(dialog);
}

const DialogLayout* dialog_layout(Window* window) { return window ? window_state(window).layout : nullptr; }

void show_window(Window* window, ShowCommand command) {
    if (UiBackend* backend = backend_for(window)) backend->show_window(window, command);
}

// This and the two tests below read flags kept in the window's state and do not ask the backend; a
// null window answers false.
bool is_window_visible(Window* window) { return window && window_state(window).visible; }

bool is_window_minimized(Window* window) { return window && window_state(window).minimized; }

bool is_window_maximized(Window* window) { return window && window_state(window).maximized; }

void bring_to_front(Window* window) {
    if (UiBackend* backend = backend_for(window)) backend->bring_to_front(window);
}

void set_window_caption(Window* window, const char* caption) {
    if (UiBackend* backend = backend_for(window)) backend->set_window_caption(window, caption);
}

std::string window_caption(Window* window) { return window ? window_state(window).caption : std::string(); }

void window_position(Window* window, int* left, int* top) {
    *left = *top = 0;
    // Both outputs were zeroed first, so the caller gets 0, 0 and not uninitialised values when
    // there is no window or backend.
    if (UiBackend* backend = backend_for(window)) backend->window_position(window, left, top);
}

void move_window(Window* window, int left, int top) {
    if (UiBackend* backend = backend_for(window)) backend->move_window(window, left, top);
}

void desktop_size(int* width, int* height) {
    *width = *height = 0;
    if (UiBackend* backend = ui_backend()) backend->desktop_size(width, height);
}

void centre_window(Window* window, Window* over) {
    if (UiBackend* backend = backend_for(window)) backend->centre_window(window, over);
}

bool key_filter_accepts(KeyFilter filter, char c) {
    // The ranges are plain ASCII and ignore the locale. With member_name, 'a', 'Z', '7' and '_'
    // pass, while '-' and the bytes of a non-ASCII letter do not. no_space refuses only the space
    // character itself, so a tab passes.
    bool digit = c >= '0' && c <= '9';
    switch (filter) {
    case KeyFilter::digits: return digit;
    case KeyFilter::member_name: return digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    case KeyFilter::no_space: return c != ' ';
    default: return true;
    }
}

void set_key_filter(Window* window, int control, KeyFilter filter) {
    if (UiBackend* backend = backend_for(window)) backend->set_key_filter(window, control, filter);
}

void set_up_down_buddy(Window* window, int up_down, int edit) {
    UiBackend* backend = backend_for(window);
    if (!backend) return;
    // The pairing comes first. The stored range and position are then sent again unchanged, so
    // that the newly attached edit is brought into step with them.
    backend->set_up_down_buddy(window, up_down, edit);
    const ControlState& c = control_state(window, up_down);
    backend->set_up_down(window, up_down, c.low, c.high, c.position);
}

void set_control_focus(Window* window, int control) {
    if (UiBackend* backend = backend_for(window)) backend->set_control_focus(window, control);
}

void check_control(Window* window, int control, bool checked) {
    if (UiBackend* backend = backend_for(window)) backend->check_control(window, control, checked);
}

bool is_control_checked(Window* window, int control) {
    UiBackend* backend = backend_for(window);
    return backend && backend->is_control_checked(window, control);
}

void limit_control_text(Window* window, int control, int limit) {
    if (UiBackend* backend = backend_for(window)) backend->limit_control_text(window, control, limit);
}

void set_up_down_range(Window* window, int control, int low, int high) {
    // The backend takes range and position in one call, so this routine fills in the stored
    // position and set_up_down_position fills in the stored range. Neither clamps the position
    // itself.
    if (UiBackend* backend = backend_for(window))
        backend->set_up_down(window, control, low, high, control_state(window, control).position);
}

void set_up_down_position(Window* window, int control, int position) {
    if (UiBackend* backend = backend_for(window)) {
        const ControlState& c = control_state(window, control);
        backend->set_up_down(window, control, c.low, c.high, position);
    }
}

int up_down_position(Window* window, int control) {
    UiBackend* backend = backend_for(window);
    return backend ? backend->up_down_position(window, control) : 0;
}

bool step_up_down(Window* window, int control, int steps) {
    const ControlState& c = control_state(window, control);
    int before = up_down_position(window, control);
    // A range given high to low reverses the direction: with 10 to 0 and position 9, one step
    // leads to 8, while with 0 to 10 it leads to 10.
    long target = static_cast<long>(before) + (c.low <= c.high ? steps : -steps);
    // std::clamp needs its lower bound first, hence min and max for reversed ranges. With 0 to 10,
    // position 9 and 3 steps, the target 12 becomes 10 and the result is true; a further step
    // stays at 10 and returns false without any notification.
    int position = static_cast<int>(std::clamp<long>(target, std::min(c.low, c.high), std::max(c.low, c.high)));
    if (position == before) return false;
    set_up_down_position(window, control, position);
    // Sent after the position is set, so the handler reads the new value. It names the buddy edit
    // and not the up-down: for buddy 100, wparam is 0x03000064. Without a buddy (0) the dialog is
    // not told.
    if (c.buddy) send_message(window, WM_COMMAND, command_wparam(c.buddy, Notification::text_changed), 0);
    return true;
}

int list_add_sorted(Window* window, int control, const char* text, intptr_t data) {
    UiBackend* backend = backend_for(window);
    if (!backend || !text) return -1;
    // The scan stops at the first greater item, so it relies on the list being sorted already;
    // items appended with list_add can break that order. With "Ant" and "cat" in the list, "bee"
    // gets index 1, and a later "BEE" gets index 2.
    const std::vector<ListItem>& items = control_state(window, control).items;
    // After the last equal item, as a sorted list box places duplicates.
    size_t index = 0;
    while (index < items.size() && ascii_compare_ignoring_case(items[index].text.c_str(), text) <= 0) ++index;
    backend->list_insert(window, control, static_cast<int>(index), text, data);
    return static_cast<int>(index);
}

int list_add(Window* window, int control, const char* text, intptr_t data) {
    UiBackend* backend = backend_for(window);
    if (!backend || !text) return -1;
    // The count before the insertion is the index of the appended item.
    int index = static_cast<int>(control_state(window, control).items.size());
    backend->list_insert(window, control, index, text, data);
    return index;
}

void list_delete(Window* window, int control, int index) {
    UiBackend* backend = backend_for(window);
    // The range check matters beyond bad indexes: the backend takes -1 as "delete everything", so
    // passing on a -1 from a failed list_find would empty the list.
    if (!backend || index < 0 || index >= list_count(window, control)) return;
    backend->list_delete(window, control, index);
}

void list_clear(Window* window, int control) {
    // Index -1 asks the backend to remove all items at once.
    if (UiBackend* backend = backend_for(window)) backend->list_delete(window, control, -1);
}

int list_count(Window* window, int control) {
    return window ? static_cast<int>(control_state(window, control).items.size()) : 0;
}

std::string list_text(Window* window, int control, int index) {
    // An index out of range gives an empty string, the same as an item with empty text; compare
    // with list_count where the difference matters. list_data has the same ambiguity with 0.
    if (index < 0 || index >= list_count(window, control)) return {};
    return control_state(window, control).items[static_cast<size_t>(index)].text;
}

intptr_t list_data(Window* window, int control, int index) {
    if (index < 0 || index >= list_count(window, control)) return 0;
    return control_state(window, control).items[static_cast<size_t>(index)].data;
}

int list_selection(Window* window, int control) {
    UiBackend* backend = backend_for(window);
    return backend ? backend->list_selection(window, control) : -1;
}

void list_select(Window* window, int control, int index) {
    UiBackend* backend = backend_for(window);
    // Unlike in list_delete, -1 is let through here, because it stands for no selection.
    if (!backend || index < -1 || index >= list_count(window, control)) return;
    backend->list_select(window, control, index);
}

int list_find(Window* window, int control, const char* text) {
    if (!text) return -1;
    int count = list_count(window, control);
    for (int i = 0; i < count; ++i)
        if (ascii_compare_ignoring_case(control_state(window, control).items[static_cast<size_t>(i)].text.c_str(), text) == 0)
            return i;
    return -1;
}

bool set_tray_icon(Window* window, bool add, int icon, const char* tip, unsigned callback_message) {
    UiBackend* backend = backend_for(window);
    return backend && backend->set_tray_icon(window, add, icon, tip, callback_message);
}

bool has_system_tray() {
    UiBackend* backend = ui_backend();
    return backend && backend->has_system_tray();
}

int track_popup_menu(Window* window, const MenuItem* items, size_t count) {
    UiBackend* backend = backend_for(window);
    if (!backend || !items || count == 0) return 0;
    int command = backend->track_popup_menu(window, items, count);
    // The command is posted, not sent, so it is handled from the message queue and not inside this
    // call. The value is also returned, so a caller that acts on it as well as on WM_COMMAND would
    // carry out the command twice.
    if (command != 0) post_message(window, WM_COMMAND, static_cast<uintptr_t>(command), 0);
    return command;
}

void draw_picture(Window* window, int place_control, int bitmap) {
    if (bitmap == 0) return;
    if (UiBackend* backend = backend_for(window)) backend->draw_picture(window, place_control, bitmap);
}

bool bitmap_size(int bitmap, int* width, int* height) {
    struct Size {
        int bitmap, width, height;
    };
    // Sizes are looked up by bitmap number: 137 gives 50 by 45. For a number not listed, width and
    // height are left untouched, so callers must test the result before using them.
    static constexpr Size sizes[] = {{135, 50, 50}, {136, 50, 50}, {137, 50, 45}, {138, 50, 45}};
    for (const Size& s : sizes)
        if (s.bitmap == bitmap) {
            *width = s.width;
            *height = s.height;
            return true;
        }
    return false;
}

// The folder `path` names if it exists, else its nearest parent that does, else the home folder;
// with a final "/".
static std::string nearest_existing_folder(const std::string& path) {
    // With an error_code, is_directory reports an unreadable or missing path as false and does not
    // throw.
    std::error_code error;
    // Climbs one level at a time: if only /data exists, "/data/a/b" yields "/data/". A relative
    // path never passes the absolute test; "a/b" shrinks to "a", then to an empty path, and ends
    // at the home folder.
    for (std::filesystem::path folder = path; !folder.empty(); folder = folder.parent_path()) {
        if (folder.is_absolute() && std::filesystem::is_directory(folder, error)) {
            std::string text = folder.string();
            // The root already ends in a slash, and so does a path given with one; a second slash
            // is not added.
            return text.back() == '/' ? text : text + "/";
        }
        // The parent of the root is the root itself, so without this the loop would not end when
        // the root fails the test.
        if (folder == folder.parent_path()) break;
    }
    const char* home = std::getenv("HOME");
    // HOME is used without checking that it exists; if it is unset or empty, the chooser starts at
    // "/".
    return home && home[0] ? std::string(home) + (std::string(home).back() == '/' ? "" : "/") : "/";
}

// Where a file chooser starts: the file named when its folder exists, else the nearest folder.
static std::string file_chooser_start(const std::string& path) {
    std::error_code error;
    std::filesystem::path named = path;
    // Only the parent folder has to exist, not the file. With /data present, "/data/new.txt" is
    // kept whole so that its name can be offered, "/data" becomes "/data/", and
    // "/data/gone/new.txt" falls back to "/data/".
    if (named.is_absolute() && named.has_filename() && std::filesystem::is_directory(named.parent_path(), error) &&
        !std::filesystem::is_directory(named, error))
        return path;
    return nearest_existing_folder(path);
}

bool choose_file_dialog(Window* owner, const char* title, const char* filter_name, const char* pattern,
                        std::string* path) {
    UiBackend* backend = ui_backend();
    if (!backend || !path) return false;
    // The backend works on a copy, so the caller's path is unchanged when the user cancels,
    // whatever was written to the copy.
    std::string chosen = file_chooser_start(*path);
    if (!backend->choose_file(owner, title ? title : "Select File", filter_name, pattern, &chosen)) return false;
    *path = chosen;
    return true;
}

bool choose_folder_dialog(Window* owner, const char* title, std::string* path) {
    UiBackend* backend = ui_backend();
    if (!backend || !path) return false;
    // Here too a copy is handed over and written back only on success. The start is always a
    // folder: a path that names a file falls back to the folder holding it.
    std::string chosen = nearest_existing_folder(*path);
    if (!backend->choose_folder(owner, title ? title : "Select Folder", &chosen)) return false;
    *path = chosen;
    return true;
}

// Null until a starter is installed. The toolkit only stores and returns this pointer; it does not
// call it.
static DesktopBackendStarter installed_starter = nullptr;

void set_desktop_backend_starter(DesktopBackendStarter starter) { installed_starter = starter; }

DesktopBackendStarter desktop_backend_starter() { return installed_starter; }

// ---- Property sheets and wizards -----------------------------------------------------------------

static intptr_t notify_page(Window* page, PageNotification notification) {
    // Sent rather than posted because the page's return value is its answer; for the notifications
    // that can be refused, non-zero means no.
    return send_message(page, WM_NOTIFY, notification, 0);
}

// Creates the page on first use and shows it; returns false when it cannot be built.
static bool activate_page(Window* sheet, int index) {
    WindowState& state = window_state(sheet);
    if (index < 0 || index >= static_cast<int>(state.pages.size())) return false;
    // A reference into the sheet's page slots, so the assignments below fill or clear the slot
    // itself. property_sheet sizes the vector once; resizing it while a sheet runs would leave
    // this reference dangling.
    Window*& page = state.page_windows[static_cast<size_t>(index)];
    if (!page) {
        const SheetPage& page_spec = state.pages[static_cast<size_t>(index)];
        page = create_window(page_spec.proc, page_spec.user_data);
        WindowState& page_state = window_state(page);
        page_state.layout = page_spec.layout;
        page_state.owner = sheet;
        page_state.sheet = sheet;
        // The qualified name runs the base class's build_dialog even if the backend overrides it.
        // The page is then placed inside the sheet by build_page instead of becoming a window of
        // its own.
        if (!ui_backend()->UiBackend::build_dialog(page) || !ui_backend()->build_page(sheet, page)) {
            destroy_window(page);
            // Clearing the slot lets a later activation try again and keeps the final cleanup from
            // touching a freed window. current_page has not changed yet, so the sheet still counts
            // the old page as shown.
            page = nullptr;
            return false;
        }
        page_spec.proc(page, WM_INITDIALOG, 0, 0);
    }
    // The index is set before the page is told, so a handler of page_set_active sees itself as the
    // current page. The buttons are refreshed last, to pick up whatever that handler and the new
    // index changed.
    state.current_page = index;
    ui_backend()->show_sheet_page(sheet, index);
    notify_page(page, page_set_active);
    ui_backend()->update_sheet_buttons(sheet);
    return true;
}

static bool leave_current_page(Window* sheet) {
    WindowState& state = window_state(sheet);
    // A negative index means that no page has been shown, so nobody can object. Otherwise the slot
    // is filled, because activate_page sets the index only once the page exists.
    if (state.current_page < 0) return true;
    return notify_page(state.page_windows[static_cast<size_t>(state.current_page)], page_kill_active) == 0;
}

// Returns false when a page refused (page_apply answered non-zero); the later pages are not told.
static bool notify_created_pages(Window* sheet, PageNotification notification) {
    // Empty slots are pages the user never opened; they are skipped. Only page_apply can stop the
    // round, and pages before the refusing one have already handled it by then. Answers to
    // page_reset are ignored.
    for (Window* page : window_state(sheet).page_windows)
        if (page && notify_page(page, notification) != 0 && notification == page_apply) return false;
    return true;
}

void sheet_select_page(Window* sheet, int index) {
    // Selecting the page already shown does nothing, so it is not asked to leave and is not
    // activated again.
    if (!sheet || index == sheet_current_page(sheet) || !leave_current_page(sheet)) return;
    activate_page(sheet, index);
}

void sheet_press(Window* sheet, int button) {
    // sheet_proc passes on any command number, so this test also drops unknown commands and
    // buttons that are currently disabled.
    if (!sheet || !is_sheet_button_enabled(sheet, button)) return;
    WindowState& state = window_state(sheet);
    Window* current = sheet_page_window(sheet, state.current_page);
    switch (button) {
    case sheet_button_ok:
    case sheet_button_apply:
        // The shown page may refuse to be left, then any created page may refuse to apply; either
        // refusal keeps the sheet open with Apply as it was and the hook not called.
        if (!leave_current_page(sheet)) return;
        if (!notify_created_pages(sheet, page_apply)) return;
        // Cleared after the pages have applied, so a page that reports a change while handling
        // page_apply does not leave Apply enabled. The hook then runs with the sheet still alive,
        // and for OK the sheet ends only after it.
        state.apply_enabled = false;
        ui_backend()->update_sheet_buttons(sheet);
        if (state.hooks.applied) state.hooks.applied(sheet, state.hooks.context);
        if (button == sheet_button_ok) end_dialog(sheet, 1);
        return;
    case sheet_button_cancel:
        notify_created_pages(sheet, page_reset);
        end_dialog(sheet, 0);
        return;
    case sheet_button_back:
    case sheet_button_next: {
        bool back = button == sheet_button_back;
        // The page has two chances to refuse: first this wizard notification, then
        // page_kill_active below. The bounds are tested between them, so Next on the last page
        // asks the first question but never the second.
        if (current && notify_page(current, back ? page_wizard_back : page_wizard_next) != 0) return;
        int target = state.current_page + (back ? -1 : 1);
        if (target < 0 || target >= static_cast<int>(state.pages.size())) return;
        if (!leave_current_page(sheet)) return;
        activate_page(sheet, target);
        return;
    }
    case sheet_button_finish:
        // Finish asks only the shown page and sends neither page_kill_active nor page_apply;
        // wizard pages must save their work in response to page_wizard_finish.
        if (current && notify_page(current, page_wizard_finish) != 0) return;
        end_dialog(sheet, 1);
        return;
    default:
        return;
    }
}

static intptr_t sheet_proc(Window* sheet, unsigned message, uintptr_t wparam, intptr_t) {
    // The low 16 bits carry the command. Escape and the close box arrive as 2, which equals
    // sheet_button_cancel, so they take the Cancel path.
    if (message == WM_COMMAND) sheet_press(sheet, static_cast<int>(wparam & 0xFFFF));
    if (message == PSM_CHANGED) {
        // Reached through sheet_page_changed. In a wizard the flag has no visible effect, because
        // the button test there does not look at it.
        window_state(sheet).apply_enabled = true;
        ui_backend()->update_sheet_buttons(sheet);
    }
    if (message == WM_HELP) {
        // F1 belongs to the page that is shown.
        if (Window* page = sheet_page_window(sheet, sheet_current_page(sheet))) send_message(page, WM_HELP, 0, 0);
    }
    return 1;
}

int property_sheet(Window* owner, int sheet_id, const char* caption, const SheetPage* pages, size_t count, bool wizard) {
    return property_sheet(owner, sheet_id, caption, pages, count, wizard, SheetHooks{});
}

int property_sheet(Window* owner, int sheet_id, const char* caption, const SheetPage* pages, size_t count, bool wizard,
                   const SheetHooks& hooks) {
    UiBackend* backend = ui_backend();
    // There is no hop to the user-interface thread here, unlike in dialog_box, so the caller must
    // already be on it.
    if (!backend || !pages || count == 0) return -1;
    Window* sheet = create_window(sheet_proc, nullptr);
    WindowState& state = window_state(sheet);
    state.is_sheet = true;
    state.wizard = wizard;
    state.modal = true;
    state.owner = owner;
    state.caption = caption ? caption : "";
    // The page descriptions are copied, but their layouts are held by pointer and must outlive the
    // sheet, since a page may be built long after this call began.
    state.pages.assign(pages, pages + count);
    // One empty slot per page; a null entry means the page has not been created.
    state.page_windows.assign(count, nullptr);
    state.wizard_buttons = wizard_next;
    state.hooks = hooks;
    // The sheet's own layout is only its number and caption: its size comes from its pages.
    state.sheet_layout = DialogLayout{sheet_id, caption, 0, 0, nullptr, 0};
    for (size_t i = 0; i < count; ++i) {
        // Width and height are maximised separately, so the sheet fits every page: 200 by 100 and
        // 150 by 180 give 200 by 180. Each page needs a non-null layout, even if it is never
        // opened.
        state.sheet_layout.width = std::max(state.sheet_layout.width, pages[i].layout->width);
        state.sheet_layout.height = std::max(state.sheet_layout.height, pages[i].layout->height);
    }
    // Points into the sheet's own state, so it is valid only as long as that state stays in place.
    state.layout = &state.sheet_layout;
    int result = -1;
    // The result stays -1 when the sheet or its first page cannot be built; the cleanup below runs
    // in either case.
    if (backend->build_sheet(sheet) && activate_page(sheet, 0)) result = backend->run_modal(sheet);
    for (Window* page : state.page_windows)
        if (page) {
            // Pages go before the sheet that contains them, and each hears WM_DESTROY while its
            // controls still exist. The list of pages lives in the sheet's state, so the sheet
            // must be destroyed last.
            send_message(page, WM_DESTROY, 0, 0);
            backend->tear_down_dialog(page);
            destroy_window(page);
        }
    backend->tear_down_dialog(sheet);
    destroy_window(sheet);
    return result;
}

void sheet_page_changed(Window* page) {
    // A window that is not a page of a sheet has no sheet recorded, and the call does nothing.
    if (Window* sheet = page_sheet(page)) send_message(sheet, PSM_CHANGED, 0, 0);
}

void set_wizard_buttons(Window* page, unsigned buttons) {
    Window* sheet = page_sheet(page);
    if (!sheet) return;
    // Replaces the whole set of flags, so a page must name each button it wants. The set belongs
    // to the sheet and stays in force on the next page until it is changed again.
    window_state(sheet).wizard_buttons = buttons;
    ui_backend()->update_sheet_buttons(sheet);
}

Window* page_sheet(Window* page) { return page ? window_state(page).sheet : nullptr; }

int sheet_current_page(Window* sheet) { return sheet ? window_state(sheet).current_page : -1; }

Window* sheet_page_window(Window* sheet, int index) {
    // Null stands both for an index out of range and for a page not created yet.
    if (!sheet || index < 0 || index >= static_cast<int>(window_state(sheet).page_windows.size())) return nullptr;
    return window_state(sheet).page_windows[static_cast<size_t>(index)];
}

bool is_sheet_button_enabled(Window* sheet, int button) {
    if (!sheet) return false;
    const WindowState& state = window_state(sheet);
    // A plain sheet always offers OK and Cancel, and Apply only after a page reported a change.
    // Wizard buttons are refused here, as OK and Apply are in a wizard.
    if (!state.wizard) {
        if (button == sheet_button_apply) return state.apply_enabled;
        return button == sheet_button_ok || button == sheet_button_cancel;
    }
    switch (button) {
    case sheet_button_cancel: return true;
    // The first page never offers Back, even when its flag is set.
    case sheet_button_back: return (state.wizard_buttons & wizard_back) != 0 && state.current_page > 0;
    // The Finish flag takes precedence: with both Next and Finish set, only Finish is enabled.
    case sheet_button_next: return (state.wizard_buttons & wizard_next) != 0 && !(state.wizard_buttons & wizard_finish);
    case sheet_button_finish: return (state.wizard_buttons & wizard_finish) != 0;
    default: return false;
    }
}
