// The defaults of the backend interface: they keep each window's state only (ui/window_state.h),
// which is all the console and the headless backend need.
#include "ui/ui_backend.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "ui/window_state.h"

// Stands in for a real display by writing what a backend is told into the WindowState of the
// window and answering queries from that state. build_dialog must come first for a window with a
// layout, since it fills the control entries that the later calls read and change. Control texts
// are the shared ground: an up-down with a buddy writes its position into the edit's text and
// reads it back from there. Calls that would need a screen or a user do nothing or answer as if
// nothing was chosen.
void UiBackend::set_control_text(Window* window, int control, const char* text) {
    window_state(window).controls[control].text = text ? text : "";
}

// Looks the control up with find, so asking about an unknown number gives an empty text and adds
// no entry.
std::string UiBackend::control_text(Window* window, int control) {
    auto it = window_state(window).controls.find(control);
    return it == window_state(window).controls.end() ? std::string() : it->second.text;
}

void UiBackend::set_control_focus(Window* window, int control) { window_state(window).focused_control = control; }

void UiBackend::enable_control(Window* window, int control, bool enabled) {
    window_state(window).controls[control].enabled = enabled;
}

// A control without an entry counts as enabled.
bool UiBackend::is_control_enabled(Window* window, int control) {
    auto it = window_state(window).controls.find(control);
    return it == window_state(window).controls.end() || it->second.enabled;
}

// Copies the layout's starting values into the window's state; fails when the window has no
// layout.
bool UiBackend::build_dialog(Window* window) {
    WindowState& state = window_state(window);
    if (!state.layout) return false;
    state.caption = state.layout->caption ? state.layout->caption : "";
    for (size_t i = 0; i < state.layout->control_count; ++i) {
        const ControlLayout& c = state.layout->controls[i];
        // Unnumbered controls all carry -1 and would overwrite one another in a single entry.
        if (c.id == control_none) continue;
        ControlState& control = state.controls[c.id];
        control.text = c.text ? c.text : "";
        control.enabled = !c.disabled;
        if (c.digits_only) control.key_filter = KeyFilter::digits;
        if (c.kind == ControlKind::up_down) control.buddy = c.buddy;
    }
    return true;
}

void UiBackend::tear_down_dialog(Window*) {}

// Records the end and its result; the window and its controls stay as they are.
void UiBackend::end_modal(Window* window, int result) {
    WindowState& state = window_state(window);
    state.ended = true;
    state.result = result;
}

void UiBackend::show_window(Window* window, ShowCommand command) {
    WindowState& state = window_state(window);
    state.visible = command != ShowCommand::hide;
    state.minimized = command == ShowCommand::minimize;
    // Hiding leaves the maximized flag alone, so a maximized window that is hidden still reports
    // maximized, while its minimized flag is cleared.
    if (command != ShowCommand::hide) state.maximized = command == ShowCommand::maximize;
}

void UiBackend::bring_to_front(Window*) {}

void UiBackend::set_window_caption(Window* window, const char* caption) {
    window_state(window).caption = caption ? caption : "";
}

void UiBackend::window_position(Window* window, int* left, int* top) {
    *left = window_state(window).left;
    *top = window_state(window).top;
}

void UiBackend::move_window(Window* window, int left, int top) {
    window_state(window).left = left;
    window_state(window).top = top;
}

void UiBackend::desktop_size(int* width, int* height) {
    *width = 1024;
    *height = 768;
}

// Remembers the window to centre over, null meaning the screen; left and top do not change.
void UiBackend::centre_window(Window* window, Window* over) { window_state(window).centred_over = over; }

void UiBackend::check_control(Window* window, int control, bool checked) {
    WindowState& state = window_state(window);
    state.controls[control].checked = checked;
    if (!checked || !state.layout) return;
    // A radio button clears the others of its group.
    const DialogLayout& layout = *state.layout;
    // The control count doubles as the "not found" index.
    size_t at = layout.control_count;
    for (size_t i = 0; i < layout.control_count; ++i)
        if (layout.controls[i].id == control) at = i;
    if (at == layout.control_count || layout.controls[at].kind != ControlKind::radio_button) return;
    size_t first = at;
    // Walks back to the group's start, which is a radio button marked group or the first of an
    // unbroken run of them. With radio buttons 10 (group), 11, 12 and 13 (group), checking 11
    // steps back to 10, clears 10 and 12, and stops at 13.
    while (first > 0 && !layout.controls[first].group && layout.controls[first - 1].kind == ControlKind::radio_button)
        --first;
    for (size_t i = first; i < layout.control_count && layout.controls[i].kind == ControlKind::radio_button; ++i) {
        // The starting button may carry the group mark itself, so the mark ends the loop from the
        // second button on.
        if (i > first && layout.controls[i].group) break;
        if (i != at) state.controls[layout.controls[i].id].checked = false;
    }
}

bool UiBackend::is_control_checked(Window* window, int control) { return control_state(window, control).checked; }

void UiBackend::limit_control_text(Window* window, int control, int limit) {
    ControlState& c = control_state(window, control);
    c.limit = limit;
    // Text already present is cut at once: ten characters under a limit of 4 keep the first four.
    // A limit of 0 cuts nothing.
    if (limit > 0 && c.text.size() > static_cast<size_t>(limit)) c.text.resize(static_cast<size_t>(limit));
}

void UiBackend::set_key_filter(Window* window, int control, KeyFilter filter) {
    control_state(window, control).key_filter = filter;
}

static int clamp_position(long value, int low, int high) {
    // A range may be given high to low, as the arrows then count down.
    int lowest = std::min(low, high), highest = std::max(low, high);
    // The comparison is done in long, before narrowing, so a typed number too big for int ends at
    // a bound instead of wrapping.
    return static_cast<int>(value < lowest ? lowest : value > highest ? highest : value);
}

void UiBackend::set_up_down(Window* window, int control, int low, int high, int position) {
    ControlState& c = control_state(window, control);
    c.low = low;
    c.high = high;
    c.position = clamp_position(position, low, high);
    // The edit gets the clamped number: position 80 in the range 1 to 50 shows "50".
    if (c.buddy) set_control_text(window, c.buddy, std::to_string(c.position).c_str());
}

// Refreshes the stored position from the buddy's text before returning it; the text itself is not
// rewritten, so "70" in the range 1 to 50 returns 50 and stays "70".
int UiBackend::up_down_position(Window* window, int control) {
    ControlState& c = control_state(window, control);
    if (c.buddy) {
        // The buddy's number is the position, as the user may have typed it.
        std::string text = control_text(window, c.buddy);
        char* end = nullptr;
        long value = std::strtol(text.c_str(), &end, 10);
        // The whole text must be a number. An empty edit or "12a" keeps the last position.
        if (!text.empty() && end && *end == '\0') c.position = clamp_position(value, c.low, c.high);
    }
    return c.position;
}

void UiBackend::set_up_down_buddy(Window* window, int up_down, int edit) { control_state(window, up_down).buddy = edit; }

// The index must lie between 0 and the item count; the count itself appends.
void UiBackend::list_insert(Window* window, int control, int index, const char* text, intptr_t data) {
    ControlState& c = control_state(window, control);
    c.items.insert(c.items.begin() + index, ListItem{text ? text : "", data});
    // Keeps the same item selected: with item 2 selected, an insert at 1 moves the selection to 3.
    // No selection (-1) stays -1.
    if (c.selection >= index) ++c.selection;
}

// A negative index empties the list; otherwise the index must name an existing item.
void UiBackend::list_delete(Window* window, int control, int index) {
    ControlState& c = control_state(window, control);
    if (index < 0) {
        c.items.clear();
        c.selection = -1;
        return;
    }
    c.items.erase(c.items.begin() + index);
    // Deleting the selected item leaves none selected, and deleting an earlier one shifts the
    // selection down, from 3 to 2 when item 1 goes.
    if (c.selection == index) c.selection = -1;
    else if (c.selection > index) --c.selection;
}

int UiBackend::list_selection(Window* window, int control) { return control_state(window, control).selection; }

void UiBackend::list_select(Window* window, int control, int index) { control_state(window, control).selection = index; }

// Removal also resets the icon number, tip and callback, so nothing of the old icon remains in the
// state.
bool UiBackend::set_tray_icon(Window* window, bool add, int icon, const char* tip, unsigned callback) {
    WindowState& state = window_state(window);
    state.has_tray_icon = add;
    state.tray_icon = add ? icon : 0;
    state.tray_tip = add && tip ? tip : "";
    state.tray_callback = add ? callback : 0;
    return true;
}

bool UiBackend::has_system_tray() { return false; }

// Returns at once with 0, the answer for no command chosen.
int UiBackend::track_popup_menu(Window*, const MenuItem*, size_t) { return 0; }

bool UiBackend::choose_file(Window*, const char*, const char*, const char*, std::string*) { return false; }

bool UiBackend::choose_folder(Window*, const char*, std::string*) { return false; }

// Pictures come from other threads too, even while the window goes away: nothing here may touch it.
void UiBackend::draw_picture(Window*, int, int) {}

// Reports success because there are no widgets to build; a sheet can then run on its state alone.
bool UiBackend::build_sheet(Window*) { return true; }
bool UiBackend::build_page(Window*, Window*) { return true; }
void UiBackend::show_sheet_page(Window*, int) {}
void UiBackend::update_sheet_buttons(Window*) {}
