// The options sheet "Webserver Options": seven pages over ServerConfig and the working copies of
// its lists, which reach ServerConfig only through Apply or OK.
#pragma once

#include <cstddef>

#include "core/arena.h"

struct Window;

// Opens the sheet modally over owner and returns when it closes. Every Apply and OK writes the
// shown pages into server_config and publishes one new snapshot for the requests that follow.
void open_options_sheet(Window* owner);

// Number the sheet goes by (help and the headless backend's players).
constexpr int options_sheet_id = 1000;

// State of the open sheet (UI thread). options_arena holds every working copy and dies with the
// sheet; page_filled_flags has one bit per page filled from server_config (General 1, CGI 2,
// Users 4, Authorization 8, Logging 16, Mime 32, Advanced 64); working_users is the working copy
// of Users that the Users and Authorization pages share.
extern RequestArena options_arena;
extern unsigned page_filled_flags;
extern PairList working_users;

// The file chooser: buffer (260 bytes) holds the starting text and receives the chosen path;
// description and pattern name one filter shown before "All Files" (both null for none).
// 1 when a file was chosen, else 0.
int choose_file(char* buffer, const char* description, const char* pattern);
// The folder chooser: buffer (260 bytes) receives the chosen folder ending in "/". 1 when one was
// chosen, else 0.
int choose_folder(char* buffer);
