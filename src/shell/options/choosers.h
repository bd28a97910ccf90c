// The file and folder choosers of the options sheet and its editors, over fixed 260-byte buffers.
#pragma once

// The file chooser: buffer (260 bytes) holds the starting text and receives the chosen path;
// description and pattern name one filter (both null for "All Files"). 1 when a file was chosen,
// else 0.
int choose_file(char* buffer, const char* description, const char* pattern);
// The folder chooser: buffer (260 bytes) holds the starting folder and receives the chosen folder
// ending in "/". 1 when one was chosen, else 0.
int choose_folder(char* buffer);
