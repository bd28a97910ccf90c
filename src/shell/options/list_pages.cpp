/*
 * Runs the add, edit and delete work of several list pages from one table, with a ListPage row
 * supplying what differs between them. Filling a page turns a stored list into lines that carry
 * their own entries, the user's changes touch those lines, and applying rebuilds the stored list
 * from them. A button or double-click opens a modal editor, whose result comes back through
 * list_add_entry or list_replace_entry while the page waits. Where keeps_working_users is set,
 * changes also reach sheet.working_users at once, before any apply.
 */
#include "shell/options/list_pages.h"

#include <cstdio>
#include <iterator>

#include "platform/ascii_case.h"
#include "shell/options/item_editors.h"
#include "shell/options/options_layouts.h"
#include "ui/messages.h"

// Control numbers have meaning only together with their row: 1036 is the remove button of dialog
// 109 but the list box of dialog 110. The numbers after the dialog follow the struct's order: list
// box, add, remove, edit. Each duplicate message serves as a printf format for one string, so it
// must hold a single %s.
static const ListPage list_pages[] = {
    {108, 1221, 1222, 1223, 1224, &virtual_folder_editor_layout, virtual_folder_editor_proc, false,
     "\"%s\" is already in the list", &ServerConfig::VirtualFolders, false},
    {109, 1055, 1035, 1036, 1037, &cgi_mapping_editor_layout, cgi_mapping_editor_proc, false,
     "\"%s\" is already in the list", &ServerConfig::CGIExtensions, false},
    {110, 1036, 1053, 1038, 1039, &user_editor_layout, user_editor_proc, true, "\"%s\" is already in the user list",
     &ServerConfig::Users, true},
    {114, 1061, 1076, 1077, 1078, &restricted_entry_editor_layout, restricted_entry_editor_proc, true,
     "\"%s\" is already in the file/folder list", &ServerConfig::RestrictedURIs, false},
    {111, 1049, 1050, 1051, 1052, &mime_mapping_editor_layout, mime_mapping_editor_proc, false,
     "\"%s\" is already in the mime type list", &ServerConfig::MimeTypes, false},
};

// Notification of a list box's double-click in the command message.
constexpr int list_double_click = 2;

const ListPage* list_page_of(int dialog) {
    for (const ListPage& row : list_pages)
        if (row.dialog == dialog) return &row;
    return nullptr;
}

static const ListPage* row_of(Window* page) {
    const DialogLayout* layout = dialog_layout(page);
    return layout ? list_page_of(layout->id) : nullptr;
}

// With key_only the value is never read; otherwise it must not be null. A key "gif" with the value
// "image/gif" reads "gif --> image/gif".
std::string list_line_text(const ListPage& row, const char* key, const char* value) {
    if (row.key_only) return key;
    return std::string(key) + " --> " + value;
}

// The line's data is the entry's address kept as an integer; data of 0 comes back as null, so
// callers must be ready for that.
static PairNode* line_entry(Window* page, int list_box, int index) {
    return reinterpret_cast<PairNode*>(list_data(page, list_box, index));
}

void list_page_fill(Window* page, const ListPage& row) {
    OptionsSheetState& sheet = options_state(page);
    list_clear(page, row.list_box);
    PairList source = row.keeps_working_users ? sheet.working_users : server_config.*row.list;
    for (const PairNode* node = source; node; node = node->next) {
        // Starting from null in each round makes every copy a list of one node, not chained to the
        // entries of other lines.
        PairList copy = nullptr;
        // An entry that cannot be copied is left out rather than shown without its data.
        if (!pair_list_add(&sheet.arena, &copy, node->key, node->value)) continue;
        list_add_sorted(page, row.list_box, list_line_text(row, node->key, node->value).c_str(),
                        reinterpret_cast<intptr_t>(copy));
    }
    if (list_count(page, row.list_box) > 0) list_select(page, row.list_box, 0);
}

void list_page_apply(Window* page, const ListPage& row) {
    OptionsSheetState& sheet = options_state(page);
    PairList* list = &(server_config.*row.list);
    // Both lists can be emptied before the lines are read because the lines point to entries of
    // their own, not to nodes of either list.
    pair_list_clear(config_arena, list);
    if (row.keeps_working_users) pair_list_clear(sheet.arena, &sheet.working_users);
    int count = list_count(page, row.list_box);
    for (int i = 0; i < count; ++i) {
        const PairNode* entry = line_entry(page, row.list_box, i);
        if (!entry) continue;
        pair_list_add(&config_arena, list, entry->key, entry->value);
        if (row.keeps_working_users) pair_list_add(&sheet.arena, &sheet.working_users, entry->key, entry->value);
    }
}

static void show_duplicate(Window* page, const ListPage& row, const char* key, const char* title) {
    char text[400];
    // A key too long for the buffer is cut, and the text still ends in a zero.
    std::snprintf(text, sizeof text, row.duplicate_message, key);
    message_box(page, text, title, MB_OK | MB_ICONWARNING);
}

// The first line other than `except` whose entry has the key, letter case ignored; -1 when none.
static int line_with_key(Window* page, int list_box, const char* key, int except) {
    int count = list_count(page, list_box);
    for (int i = 0; i < count; ++i) {
        const PairNode* entry = line_entry(page, list_box, i);
        if (i != except && entry && ascii_equals_ignoring_case(entry->key, key)) return i;
    }
    return -1;
}

static void add_line(Window* page, const ListPage& row, PairNode* entry) {
    int index = list_add_sorted(page, row.list_box, list_line_text(row, entry->key, entry->value).c_str(),
                                reinterpret_cast<intptr_t>(entry));
    list_select(page, row.list_box, index);
    sheet_page_changed(page);
}

int list_add_entry(Window* page, const EditorRequest* request) {
    // With no entry to add there is nothing to refuse, so the answer is 1 and the list stays
    // unchanged.
    if (!request || !request->entry) return 1;
    const ListPage* row = row_of(page);
    if (!row) return 1;
    PairNode* entry = request->entry;
    if (line_with_key(page, row->list_box, entry->key, -1) >= 0) {
        show_duplicate(page, *row, entry->key, "Add Mapping Error");
        return 0;
    }
    OptionsSheetState& sheet = options_state(page);
    if (row->keeps_working_users) pair_list_add(&sheet.arena, &sheet.working_users, entry->key, entry->value);
    add_line(page, *row, entry);
    return 1;
}

int list_replace_entry(Window* page, const EditorRequest* request) {
    if (!request || !request->entry) return 1;
    const ListPage* row = row_of(page);
    if (!row) return 1;
    PairNode* entry = request->entry;
    if (line_with_key(page, row->list_box, entry->key, request->index) >= 0) {
        show_duplicate(page, *row, entry->key, "Update List Error");
        return 0;
    }
    // The old key is taken from the line while the line still exists. The user may have renamed
    // the entry, in which case the new key would not find the old one in working_users.
    if (row->keeps_working_users) {
        OptionsSheetState& sheet = options_state(page);
        if (const PairNode* old = line_entry(page, row->list_box, request->index))
            pair_list_remove(&sheet.working_users, old->key);
        pair_list_add(&sheet.arena, &sheet.working_users, entry->key, entry->value);
    }
    // Deleting comes before adding because request->index is the old position: a new line sorted
    // above it would push the old line down by one, and the wrong line would go.
    list_delete(page, row->list_box, request->index);
    add_line(page, *row, entry);
    return 1;
}

void list_delete_entry(Window* page, const ListPage& row) {
    int selected = list_selection(page, row.list_box);
    if (selected < 0) return;
    if (message_box(page, "Delete the selected item?", "Delete Item", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    if (row.keeps_working_users)
        if (const PairNode* entry = line_entry(page, row.list_box, selected))
            pair_list_remove(&options_state(page).working_users, entry->key);
    list_delete(page, row.list_box, selected);
    int count = list_count(page, row.list_box);
    list_select(page, row.list_box, selected < count ? selected : count - 1);
    sheet_page_changed(page);
}

static void open_editor(Window* page, const ListPage& row, int index) {
    // The request is a local variable, which is enough because dialog_box returns after the modal
    // editor has closed. A negative index marks a new entry and gives the editor a null one.
    EditorRequest request{&options_state(page), page, row.list_box, index, index < 0 ? nullptr : line_entry(page, row.list_box, index)};
    dialog_box(row.editor, page, row.editor_proc, &request);
}

bool list_page_command(Window* page, const ListPage& row, int control, int notification) {
    if (control == row.add) {
        open_editor(page, row, -1);
    } else if (control == row.edit || (control == row.list_box && notification == list_double_click)) {
        // Editing without a selection opens nothing, but the command still counts as handled.
        int selected = list_selection(page, row.list_box);
        if (selected >= 0) open_editor(page, row, selected);
    } else if (control == row.remove) {
        list_delete_entry(page, row);
    } else {
        return false;
    }
    return true;
}
