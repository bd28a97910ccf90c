// What the toolkit layer knows of each window, whatever the backend: its layout, caption, visibility
// and the state of every control. Backends that mirror it in real widgets keep it up to date, so the
// console and headless backends need nothing else. Backends and the layer only (and tests that look
// inside); UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/toolkit_types.h"

struct ListItem {
    std::string text;
    intptr_t data;
};

struct ControlState {
    std::string text;
    bool enabled = true;
    bool checked = false;
    int limit = 0;
    KeyFilter key_filter = KeyFilter::none;
    int low = 0, high = 0, position = 0;
    int buddy = 0;  // of an up-down: the edit it keeps in step with
    std::vector<ListItem> items;
    int selection = -1;
};

struct WindowState {
    const DialogLayout* layout = nullptr;
    Window* owner = nullptr;
    std::string caption;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    Window* centred_over = nullptr;  // what centre_window last centred it over
    int left = 0, top = 0;
    bool modal = false;
    bool ended = false;
    int result = 0;
    std::map<int, ControlState> controls;
    int focused_control = 0;  // the control set_control_focus last put the focus on
    bool has_tray_icon = false;
    int tray_icon = 0;
    std::string tray_tip;
    unsigned tray_callback = 0;
    // The icon the program asked for, kept while the desktop has no tray to show it in.
    bool tray_wanted = false;
    int wanted_tray_icon = 0;
    std::string wanted_tray_tip;
    unsigned wanted_tray_callback = 0;
    void* backend_data = nullptr;  // the backend's own record (widgets)

    // Sheets and wizards (on the sheet's window); pages know their sheet.
    bool is_sheet = false;
    bool wizard = false;
    std::vector<SheetPage> pages;
    std::vector<Window*> page_windows;
    int current_page = -1;
    bool apply_enabled = false;
    unsigned wizard_buttons = wizard_next;
    Window* sheet = nullptr;
    DialogLayout sheet_layout{};
    SheetHooks hooks;
};

WindowState& window_state(Window* window);
ControlState& control_state(Window* window, int control);
