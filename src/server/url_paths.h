// URL paths and their place on the disk: dot segments, slashes, the folder a URI maps onto and the
// MIME type of a path. Below the dispatch and the response writer, which both use them.
#pragma once

#include <cstddef>

#include "core/server_config.h"

// Drops empty and "." segments in place ("//a/./b" becomes "/a/b"), so that every test on the URI
// (the CGI prefix, virtual folders) sees one spelling of it.
void drop_empty_and_dot_segments(char* uri);
// Removes "/segment/.." steps in place; 0 (refuse) for any other "..", a step above the root or a
// URI too long for the 260-character work area.
int collapse_dot_segments(char* uri);
// The MIME type of the text after the last "." of `path`, from MimeTypes (case ignored), or
// "application/octet-stream".
const char* mime_type_for(const ServerConfig& config, const char* path);
// The type a file's answer is sent with: `type` itself, or for a text/* type without parameters
// "type; charset=DefaultCharset" (in the arena) when DefaultCharset is set and a plain charset name.
const char* type_with_charset(const ServerConfig& config, RequestArena* arena, const char* type);

// Hidden names, the ones that begin with "." (".git", ".env", ".htpasswd"), which the site shows
// only with ServeHiddenFiles. The parent folder's ".." is none, and neither is ".well-known" at the
// root of the site, which other programs look for there.
bool is_hidden_name(const char* name, size_t length, bool at_root);
// True when a segment of the URI path (which begins with "/") is a hidden name.
bool has_hidden_segment(const char* uri);

enum class SlashDirection { to_disk, to_url };
// The disk separator is "/" on this platform, so to_disk leaves the text as it is; to_url turns
// every "\" into "/".
void convert_slashes(char* text, SlashDirection direction);
// Appends "/" when the path is not empty and does not end in one; never past `capacity`.
void ensure_trailing_backslash(char* path, size_t capacity = 260);

// Whether a byte may stand as it is in the path of a URI: letters, digits, "-._~!$&'()*+,;=:@" and
// "/". Every other byte (space, controls, bytes of UTF-8 names, "%", "?", "#", quotes) is written
// as %XX in a URI the server gives out.
constexpr bool is_uri_path_byte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    for (const char* allowed = "-._~!$&'()*+,;=:@/"; *allowed; ++allowed)
        if (c == static_cast<unsigned char>(*allowed)) return true;
    return false;
}

// Joins two texts into the 260-byte path; false when the result would hold 260 or more characters.
bool join_path(char* path, const char* first, const char* second);

// Result of mapping a URI onto the disk (CGI mapping is the gateway's).
// Document root or virtual folder: 200 and the path in `path` (260 bytes), or 500 when the path
// would be 260 characters or more.
int map_uri_to_path(const ServerConfig& config, const char* uri, char* path);

// True when the disk path names `folder` or something inside it, however the two spell it: runs of
// "/" are one, and where the file system ignores letter case, so does this test.
bool path_is_inside_folder(const char* path, const char* folder);
