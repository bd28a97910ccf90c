// The options sheet "Webserver Options": seven pages over ServerConfig and the working copies of
// its lists, which reach ServerConfig only through Apply or OK.
#pragma once

struct Window;

// Opens the sheet modally over owner and returns when it closes. Every Apply and OK writes the
// shown pages into server_config and publishes one new snapshot for the requests that follow.
void open_options_sheet(Window* owner);

// Number the sheet goes by (help and the headless backend's players).
constexpr int options_sheet_id = 1000;
