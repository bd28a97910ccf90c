// What the open options sheet keeps while it is open, and what a list page hands its item editor.
// Every page gets the sheet's state as its window data; nothing of it outlives the sheet.
#pragma once

#include "core/arena.h"
#include "ui/message_hub.h"

struct OptionsSheetState {
    // Every working copy (the list lines' entries, working_users); destroyed when the sheet closes.
    RequestArena arena = nullptr;
    // One bit per page filled from server_config (General 1, CGI 2, Users 4, Authorization 8,
    // Logging 16, Mime 32, Advanced 64); Apply clears a page's bit.
    unsigned filled_flags = 0;
    // Pages filled at least once since the sheet opened: the user goes on editing the page shown
    // after Apply cleared its bit, and those edits must enable Apply again.
    unsigned ever_filled = 0;
    // The working copy of Users that the Users and Authorization pages share.
    PairList working_users = nullptr;
};

// The state of the sheet a page belongs to (its window data).
inline OptionsSheetState& options_state(Window* page) { return *static_cast<OptionsSheetState*>(window_user_data(page)); }

// An item editor's user data. The editor reports a new or changed entry to the page with
// WMU_LIST_ADD or WMU_LIST_REPLACE and this request; the page's answer is the message's result
// (1 accepted, 0 refused), and the editor closes only on 1.
struct EditorRequest {
    OptionsSheetState* sheet;
    Window* page;
    int list_box;
    int index;        // the line being edited, -1 for a new entry
    PairNode* entry;  // the entry edited, or the new one when the editor reports back
};
