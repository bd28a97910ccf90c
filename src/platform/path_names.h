// Whether a disk path names its file by the file's own name. Windows opens a file under other
// spellings too: a name with a trailing dot or space is the name without it, "name::$DATA" is the
// file's data stream, and "PROGRA~1" is the short name of "Program Files". A test of a path against
// a folder or a restriction only holds for the one spelling the file system stores, so the server
// refuses the others.
#pragma once

// True when every part of `path` is a plain name: on Windows none ends in a dot or a space, none
// holds a ":" (the drive's aside), and none is a short name standing for a longer one. Always true
// where the file system has a single spelling per name.
bool disk_name_is_plain(const char* path);
