// The types of the toolkit layer: layouts of dialogs and menus, key filters, how a window shows,
// the pages and hooks of sheets. Both the dialogs API (ui/toolkit.h) and the backend interface
// (ui/ui_backend.h) use them; this header includes neither.
#pragma once

#include <cstddef>
#include <cstdint>

struct Window;
using WindowProc = intptr_t (*)(Window* window, unsigned message, uintptr_t wparam, intptr_t lparam);

// Which keys an edit takes from the keyboard (what the program sets is not filtered).
enum class KeyFilter {
    none,
    digits,       // 0 to 9
    member_name,  // a-z, A-Z, 0-9 and the underscore
    no_space,     // anything but the space (passwords)
};

enum class ControlKind {
    push_button,
    default_button,
    check_box,
    radio_button,   // starts a new group when ControlLayout::group is set
    group_box,
    label,          // left-aligned fixed text
    centered_text,
    static_text,    // left-aligned text the program rewrites
    picture_place,  // hidden static: only its rectangle matters
    icon,           // the text names the icon number, e.g. "141"
    edit,
    password_edit,
    list_box,
    drop_down,
    up_down,
};

// One control of a dialog layout; positions and sizes are in dialog units. Controls without a
// number of their own use control_none. Tab order is the order of the table.
constexpr int control_none = -1;
struct ControlLayout {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;
    bool group = false;     // first control of a group (radio buttons, tab stops)
    bool disabled = false;  // disabled when created
    bool digits_only = false;  // an edit that takes only the digits 0 to 9 from the keyboard
    int buddy = 0;             // an up-down's edit, kept in step with it (0: none)
};

struct MenuItem;

struct DialogLayout {
    int id;               // the dialog's number, also its help topic key
    const char* caption;
    int width, height;    // dialog units
    const ControlLayout* controls;
    size_t control_count;
    const MenuItem* menu = nullptr;  // window menu, or null
    size_t menu_count = 0;
    int icon = 0;         // window icon number, 0 for none
};

// A menu as a flat table. A top-level item with command 0 opens a pop-up that holds the items with
// depth 1 after it; a separator is command 0 with a null text.
struct MenuItem {
    int command;
    const char* text;
    int depth = 0;
};

enum class ShowCommand { hide, normal, minimize, maximize };

// Wizard button states for set_wizard_buttons.
constexpr unsigned wizard_back = 1, wizard_next = 2, wizard_finish = 4;

struct SheetPage {
    const DialogLayout* layout;
    WindowProc proc;
    void* user_data;
    const char* title;
};

// What the program adds to a sheet: applied runs once after every created page took page_apply
// (OK or Apply), so the settings are published once per press and not once per page. A page that
// answers page_apply with non-zero stops the press: later pages are not told, applied does not
// run and the sheet stays open.
struct SheetHooks {
    void (*applied)(Window* sheet, void* context) = nullptr;
    void* context = nullptr;
};
