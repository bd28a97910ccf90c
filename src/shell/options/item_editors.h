// The item editors of the options sheet's lists, each a modal dialog opened by its list page with an
// EditorRequest (shell/options/options_state.h) as user data: the virtual folder mapping (152), the CGI
// extension mapping (115), the MIME type mapping (116), the restricted file or folder (117) and the
// authorized user (118). OK normalises and checks the fields, makes the new entry in the sheet's
// arena and reports it to the page; the editor closes only when the page accepts it.
#pragma once

#include <cstdint>

struct Window;

intptr_t virtual_folder_editor_proc(Window* editor, unsigned message, uintptr_t wparam, intptr_t lparam);
intptr_t cgi_mapping_editor_proc(Window* editor, unsigned message, uintptr_t wparam, intptr_t lparam);
intptr_t mime_mapping_editor_proc(Window* editor, unsigned message, uintptr_t wparam, intptr_t lparam);
intptr_t restricted_entry_editor_proc(Window* editor, unsigned message, uintptr_t wparam, intptr_t lparam);
intptr_t user_editor_proc(Window* editor, unsigned message, uintptr_t wparam, intptr_t lparam);
