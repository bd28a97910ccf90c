#include "server/url_paths.h"

#include <cstdio>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/file_io.h"

static constexpr const char* default_content_type = "application/octet-stream";

// Index of the last "/" among the first `length` characters, or `length` when there is none.
static size_t last_slash(const char* text, size_t length) {
    for (size_t i = length; i > 0; --i)
        if (text[i - 1] == '/') return i - 1;
    return length;
}

int collapse_dot_segments(char* uri) {
    if (!std::strstr(uri, "..")) return 1;
    constexpr size_t work_capacity = 260;
    // The work area is the URI's upper bound; a longer URI with ".." in it is refused, not cut.
    if (std::strlen(uri) >= work_capacity) return 0;
    char work[work_capacity];
    size_t length = 0;
    for (const char* in = uri; *in;) {
        if (in[0] == '.' && in[1] == '.') {
            bool step_up = in > uri && in[-1] == '/' && in[2] == '/';
            if (!step_up) return 0;
            // The copy ends with the "/" before "..": cut it there, then drop the segment before.
            size_t at = last_slash(work, length);
            if (at == 0 || at == length) return 0;
            size_t previous = last_slash(work, at);
            if (previous == at) return 0;
            length = previous;
            in += 2;  // continue with the "/" that follows ".."
            continue;
        }
        work[length++] = *in++;
    }
    std::memcpy(uri, work, length);
    uri[length] = '\0';
    return 1;
}

const char* mime_type_for(const ServerConfig& config, const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (!dot) return default_content_type;
    const char* type = pair_list_find(config.MimeTypes, dot + 1);
    return type ? type : default_content_type;
}

// Letters, digits and the few marks of registered charset names ("utf-8", "iso-8859-1", "x-mac-roman").
static bool is_charset_name(const char* name) {
    if (!name[0]) return false;
    for (const char* c = name; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              std::strchr("-_.:+", *c)))
            return false;
    return true;
}

const char* type_with_charset(const ServerConfig& config, RequestArena* arena, const char* type) {
    // A type of the table that carries parameters already says what it means.
    if (!ascii_starts_with_ignoring_case(type, "text/") || std::strchr(type, ';')) return type;
    if (!is_charset_name(config.DefaultCharset)) return type;
    size_t length = std::strlen(type) + std::strlen(config.DefaultCharset) + sizeof "; charset=";
    char* text = static_cast<char*>(arena_alloc(arena, length));
    if (!text) return type;
    std::snprintf(text, length, "%s; charset=%s", type, config.DefaultCharset);
    return text;
}

bool is_hidden_name(const char* name, size_t length, bool at_root) {
    if (length == 0 || name[0] != '.') return false;
    if (length == 2 && name[1] == '.') return false;
    static constexpr char well_known[] = ".well-known";
    return !(at_root && length == sizeof well_known - 1 && std::memcmp(name, well_known, length) == 0);
}

bool has_hidden_segment(const char* uri) {
    for (const char* segment = uri; *segment;) {
        if (*segment == '/') {
            ++segment;
            continue;
        }
        size_t length = std::strcspn(segment, "/");
        if (is_hidden_name(segment, length, segment == uri + 1)) return true;
        segment += length;
    }
    return false;
}

void convert_slashes(char* text, SlashDirection direction) {
    if (direction == SlashDirection::to_disk) return;
    for (; *text; ++text)
        if (*text == '\\') *text = '/';
}

void ensure_trailing_backslash(char* path, size_t capacity) {
    size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '/' || length + 1 >= capacity) return;
    path[length] = '/';
    path[length + 1] = '\0';
}

bool join_path(char* path, const char* first, const char* second) {
    size_t a = std::strlen(first);
    size_t b = std::strlen(second);
    if (a + b >= 260) return false;
    std::memcpy(path, first, a);
    std::memcpy(path + a, second, b);
    path[a + b] = '\0';
    return true;
}

int map_uri_to_path(const ServerConfig& config, const char* uri, char* path) {
    const char* prefix = nullptr;
    if (const char* folder = pair_list_find_prefix(config.VirtualFolders, uri, &prefix)) {
        if (std::strlen(folder) + std::strlen(uri) - 1 >= 260) return 500;
        return join_path(path, folder, uri + std::strlen(prefix)) ? 200 : 500;
    }
    if (std::strlen(uri) + std::strlen(config.DocRoot) - 1 >= 260) return 500;
    return join_path(path, config.DocRoot, uri + 1) ? 200 : 500;
}

void drop_empty_and_dot_segments(char* uri) {
    if (uri[0] != '/') return;
    char* out = uri + 1;
    const char* in = uri + 1;
    while (*in) {
        // At the start of a segment: "/" makes it empty, "./" or a final "." makes it ".".
        if (in[0] == '/') {
            ++in;
            continue;
        }
        if (in[0] == '.' && (in[1] == '/' || in[1] == '\0')) {
            in += in[1] ? 2 : 1;
            continue;
        }
        while (*in && *in != '/') *out++ = *in++;
        if (*in == '/') *out++ = *in++;
    }
    *out = '\0';
}

// `folder` with any run of "/" as one and a "/" at its end; false when it does not fit.
static bool folder_spelling(const char* folder, char* out, size_t capacity) {
    size_t length = 0;
    for (const char* p = folder; *p; ++p) {
        if (*p == '/' && length > 0 && out[length - 1] == '/') continue;
        if (length + 2 >= capacity) return false;
        out[length++] = *p;
    }
    if (length == 0) return false;
    if (out[length - 1] != '/') out[length++] = '/';
    out[length] = '\0';
    return true;
}

bool path_is_inside_folder(const char* path, const char* folder) {
    char own[262];
    if (!folder[0] || !folder_spelling(folder, own, sizeof own)) return false;
    size_t length = std::strlen(own);
    // The folder itself, named without its "/", is inside too.
    size_t path_length = std::strlen(path);
    bool bare_folder = path_length + 1 == length && std::strncmp(path, own, path_length) == 0;
    if (bare_folder || std::strncmp(path, own, length) == 0) return true;
    // A file system that ignores letter case (a memory stick, a shared folder) reaches the folder
    // under other spellings too; only then does the part of the path that matches it ignoring case
    // name the very same folder.
    size_t compared = path_length + 1 == length ? path_length : length;
    if (path_length + 1 < length || !ascii_equals_ignoring_case(path, own, compared)) return false;
    char prefix[262];
    std::memcpy(prefix, path, compared);
    prefix[compared] = '\0';
    return same_file(prefix, own);
}
