// The five list pages of the options sheet (General, CGI, Users, Authorization, Mime): each line's
// entry is a working copy in the sheet's arena (shell/options/options_state.h, the page's window
// data), and the page answers its item editor's WMU_LIST_ADD and WMU_LIST_REPLACE.
#pragma once

#include <cstdint>
#include <string>

#include "core/arena.h"
#include "core/server_config.h"
#include "shell/options/options_state.h"
#include "ui/toolkit.h"

// What a list page is: its controls, its editor, how a line reads, and its list in ServerConfig.
struct ListPage {
    int dialog;
    int list_box, add, remove, edit;
    const DialogLayout* editor;
    WindowProc editor_proc;
    bool key_only;                  // the line shows the key alone, else "key --> value"
    const char* duplicate_message;  // filled with the new key
    PairList ServerConfig::*list;
    bool keeps_working_users;       // the Users page: every change also reaches working_users
};

// The row of a page's dialog number, or null.
const ListPage* list_page_of(int dialog);

// Fill: one line per entry of the page's list (working_users for the Users page), each line's data a
// copy in the sheet's arena; the first line is selected.
void list_page_fill(Window* page, const ListPage& row);
// Apply: the list in server_config rebuilt from the lines, first to last.
void list_page_apply(Window* page, const ListPage& row);
// The page's own buttons and the list's double-click; true when the command was the list's.
bool list_page_command(Window* page, const ListPage& row, int control, int notification);
// The page's answers to its editor's report: 1 accepted, 0 refused (a duplicate key, told to the user).
int list_add_entry(Window* page, const EditorRequest* request);
int list_replace_entry(Window* page, const EditorRequest* request);
void list_delete_entry(Window* page, const ListPage& row);
// The line of an entry as the page shows it.
std::string list_line_text(const ListPage& row, const char* key, const char* value);
