#include "server/directory_listing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/arena.h"
#include "core/http_dates.h"
#include "core/zone_offsets.h"
#include "platform/ascii_case.h"
#include "platform/folder_enumeration.h"
#include "platform/local_time.h"
#include "server/connection_stream.h"
#include "server/listing_folder_reads.h"
#include "server/response_writer.h"
#include "server/url_paths.h"

static constexpr const char* sort_keys[8] = {"fileup",   "filedown", "sizeup", "sizedown",
                                             "dateup",   "datedown", "typeup", "typedown"};

static constexpr size_t page_buffer_size = 16 * 1024;
static constexpr size_t scratch_size = 4096;
static constexpr int title_width = 4;  // "file", "type" and "size"

// Shown in place of a time that local time cannot represent; as wide as "Sun, Nov  6, 1994  8:49 am".
static constexpr char unknown_date[] = "---, --- --, ---- --:-- --";
static_assert(sizeof(unknown_date) - 1 == 26);

// Pieces of the page are gathered here and sent whenever the buffer fills. After a failed send
// nothing more is tried: the peer is gone or stuck, and the byte count would not grow anyway.
// A writer with `whole` set sends nothing: it builds the whole page in that arena, the buffer
// doubling whenever it fills, with `headroom` bytes kept free in front of it; `broken` then means
// memory ran out.
struct PageWriter {
    Socket socket;
    char* buffer;
    size_t capacity;
    size_t used;
    uint64_t sent;
    uint32_t sends;
    bool broken;
    RequestArena* whole = nullptr;
    size_t headroom = 0;
};

// The arena gives no block back: the old buffer stays until the request ends, at most as much as
// the page itself.
static void grow_page(PageWriter* w) {
    char* block = w->broken ? nullptr : static_cast<char*>(arena_alloc(w->whole, w->headroom + 2 * w->capacity));
    if (!block) {
        w->broken = true;
        w->used = 0;
        return;
    }
    std::memcpy(block + w->headroom, w->buffer, w->used);
    w->buffer = block + w->headroom;
    w->capacity *= 2;
}

static void flush_page(PageWriter* w) {
    if (w->whole) {
        grow_page(w);
        return;
    }
    if (w->used == 0) return;
    if (!w->broken) {
        long n = stream_send_all(w->socket, w->buffer, w->used);
        ++w->sends;
        if (n > 0) w->sent += static_cast<uint64_t>(n);
        if (n < 0 || static_cast<size_t>(n) < w->used) w->broken = true;
    }
    w->used = 0;
}

static void put_bytes(PageWriter* w, const char* data, size_t n) {
    while (n > 0) {
        if (w->used == w->capacity) flush_page(w);
        size_t room = std::min(n, w->capacity - w->used);
        std::memcpy(w->buffer + w->used, data, room);
        w->used += room;
        data += room;
        n -= room;
    }
}

static void put_text(PageWriter* w, const char* text) { put_bytes(w, text, std::strlen(text)); }

template <size_t N>
static void put_literal(PageWriter* w, const char (&text)[N]) {
    put_bytes(w, text, N - 1);
}

static void put_spaces(PageWriter* w, size_t n) {
    static constexpr char spaces[] = "                                ";
    while (n > 0) {
        size_t piece = std::min(n, sizeof(spaces) - 1);
        put_bytes(w, spaces, piece);
        n -= piece;
    }
}

// What a byte needs on the page: nothing, an HTML entity (in text and links), or percent-encoding
// (in links only).
enum ByteClass : unsigned char { plain_byte, entity_byte, percent_byte };

static constexpr bool needs_percent(unsigned char c) {
    return c <= 0x20 || c >= 0x7f || c == '#' || c == '?' || c == '%';
}

static constexpr bool needs_entity(unsigned char c) {
    return c == '<' || c == '>' || c == '&' || c == '"' || c == '\'';
}

struct ByteClasses {
    ByteClass of[256];
};

static constexpr ByteClasses byte_classes = [] {
    ByteClasses table{};
    for (int c = 0; c < 256; ++c) {
        auto byte = static_cast<unsigned char>(c);
        table.of[c] = needs_entity(byte) ? entity_byte : needs_percent(byte) ? percent_byte : plain_byte;
    }
    return table;
}();

static void put_entity(PageWriter* w, unsigned char c) {
    switch (c) {
        case '<': put_literal(w, "&lt;"); break;
        case '>': put_literal(w, "&gt;"); break;
        case '&': put_literal(w, "&amp;"); break;
        case '"': put_literal(w, "&quot;"); break;
        default: put_literal(w, "&#39;"); break;
    }
}

// Text on the page: a name can never become markup.
static void put_html(PageWriter* w, const char* text, size_t n) {
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (byte_classes.of[c] != entity_byte) continue;
        put_bytes(w, text + run, i - run);
        put_entity(w, c);
        run = i + 1;
    }
    put_bytes(w, text + run, n - run);
}

// A link target inside a quoted attribute: bytes that would end or redirect the URL are
// percent-encoded, and what HTML gives a meaning is escaped as in text.
static void put_href(PageWriter* w, const char* text, size_t n) {
    static constexpr char hex[] = "0123456789ABCDEF";
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        ByteClass kind = byte_classes.of[c];
        if (kind == plain_byte) continue;
        put_bytes(w, text + run, i - run);
        if (kind == entity_byte) {
            put_entity(w, c);
        } else {
            char code[3] = {'%', hex[c >> 4], hex[c & 15]};
            put_bytes(w, code, 3);
        }
        run = i + 1;
    }
    put_bytes(w, text + run, n - run);
}

static SortOrder parse_sort_order(const char* query) {
    static constexpr char marker[] = "sortby=";
    if (!query || !ascii_starts_with_ignoring_case(query, marker)) return file_up;
    const char* key = query + sizeof(marker) - 1;
    for (int order = 0; order < 8; ++order)
        if (ascii_starts_with_ignoring_case(key, sort_keys[order])) return static_cast<SortOrder>(order);
    return file_up;
}

static int compare_folded(const ListingEntry* a, const ListingEntry* b) {
    int c = std::memcmp(a->folded, b->folded, std::min(a->name_bytes, b->name_bytes));
    if (c != 0) return c;
    return a->name_bytes < b->name_bytes ? -1 : a->name_bytes > b->name_bytes ? 1 : 0;
}
// Names equal apart from letter case still get one fixed order, so a page does not change between
// two requests.
static int compare_names(const ListingEntry* a, const ListingEntry* b) {
    int c = compare_folded(a, b);
    return c != 0 ? c : std::strcmp(a->name, b->name);
}

static int compare_times(const ListingEntry* a, const ListingEntry* b) {
    // An unknown time counts as the earliest of all, like a zero file time.
    if (a->has_time != b->has_time) return a->has_time ? 1 : -1;
    if (!a->has_time) return 0;
    if (a->write_time.seconds != b->write_time.seconds)
        return a->write_time.seconds < b->write_time.seconds ? -1 : 1;
    return a->write_time.nanoseconds - b->write_time.nanoseconds;
}

static int compare_types(const ListingEntry* a, const ListingEntry* b) {
    int c = std::memcmp(a->type, b->type, std::min(a->type_bytes, b->type_bytes));
    if (c != 0) return c;
    return a->type_bytes < b->type_bytes ? -1 : a->type_bytes > b->type_bytes ? 1 : 0;
}

// True when `a` goes before `b`. Rows equal in the sorted column stand in name order, A to Z,
// whichever the direction.
static bool sorts_before(SortOrder order, const ListingEntry* a, const ListingEntry* b) {
    int c = 0;
    switch (order) {
        case file_up: return compare_names(a, b) < 0;
        case file_down: return compare_names(a, b) > 0;
        case size_up:
        case size_down: c = a->size < b->size ? -1 : a->size > b->size ? 1 : 0; break;
        case date_up:
        case date_down: c = compare_times(a, b); break;
        case type_up:
        case type_down: c = compare_types(a, b); break;
    }
    if (c != 0) return (order == size_down || order == date_down || order == type_down) ? c > 0 : c < 0;
    return compare_names(a, b) < 0;
}

// Virtual folders directly below the listed path each give a row of their own, unmerged.
static void collect_virtual_folders(RequestArena* arena, EntryCollection* all, const ServerConfig& config,
                                    const char* uri) {
    size_t uri_length = std::strlen(uri);
    PairListIterator it;
    PairNode* node;
    pair_list_begin(config.VirtualFolders, &it);
    while (pair_list_next(&it, &node)) {
        const char* prefix = node->key;
        if (std::strlen(prefix) <= uri_length || !ascii_equals_ignoring_case(prefix, uri, uri_length)) continue;
        const char* rest = prefix + uri_length;
        const char* slash = std::strchr(rest, '/');
        if (!slash) continue;
        if (!config.ServeHiddenFiles && is_hidden_name(rest, static_cast<size_t>(slash - rest), uri_length == 1)) continue;

        FileTime time{0, 0};
        bool has_time = false;
        size_t folder_length = std::strlen(node->value);
        auto* own_entry = static_cast<char*>(arena_alloc(arena, folder_length + 2));
        if (own_entry) {
            std::memcpy(own_entry, node->value, folder_length);
            own_entry[folder_length] = '.';
            has_time = path_write_time(own_entry, &time);
        }
        ListingEntry* entry = new_entry(arena, rest, static_cast<size_t>(slash - rest) + 1, true, 0, has_time, time);
        if (entry) add_entry(all, entry, true);
    }
}

// One link per "/" of the path, each to the path up to that "/".
static void put_heading_links(PageWriter* w, const char* uri) {
    size_t start = 0;
    for (size_t i = 0; uri[i]; ++i) {
        if (uri[i] != '/') continue;
        put_text(w, "<a href=\"");
        put_href(w, uri, i + 1);
        put_text(w, "\">");
        put_html(w, uri + start, i + 1 - start);
        put_text(w, "</a>");
        start = i + 1;
    }
}

static void put_head(PageWriter* w, const char* uri) {
    size_t uri_length = std::strlen(uri);
    put_text(w, "<html>\n<head>\n<title>Contents of ");
    put_html(w, uri, uri_length);
    put_text(w, "</title>\n</head>\n<body>\n<h3>Contents of ");
    put_heading_links(w, uri);
    put_text(w, "</h3>\n<pre>\n");
}

static void put_summary(PageWriter* w, const EntryCollection& all) {
    uint64_t files = all.entries - all.folders;
    char line[160];
    std::snprintf(line, sizeof line, "(contains %" PRIu64 " folder%s, %" PRIu64 " file%s, total of %" PRIu64 " byte%s)\n\n",
                  all.folders, all.folders == 1 ? "" : "s", files, files == 1 ? "" : "s", all.total_size,
                  all.total_size == 1 ? "" : "s");
    put_text(w, line);
}

static void put_sort_link(PageWriter* w, const char* uri, const char* key, const char* title) {
    put_text(w, "<a href=\"");
    put_href(w, uri, std::strlen(uri));
    put_text(w, "?sortby=");
    put_text(w, key);
    put_text(w, "\">");
    put_text(w, title);
    put_text(w, "</a>");
}

struct ColumnWidths {
    size_t name, type, size;
};

// Each title sorts its column ascending, or reverses the order when it is the one in force.
static void put_column_line(PageWriter* w, const char* uri, SortOrder order, ColumnWidths widths) {
    put_text(w, "<b>");
    put_sort_link(w, uri, order == file_up ? "filedown" : "fileup", "file");
    put_spaces(w, widths.name - title_width);
    put_text(w, "  ");
    put_sort_link(w, uri, order == type_up ? "typedown" : "typeup", "type");
    put_spaces(w, widths.type - title_width);
    put_text(w, "  ");
    put_spaces(w, widths.size - title_width);
    put_sort_link(w, uri, order == size_up ? "sizedown" : "sizeup", "size");
    put_text(w, "  ");
    put_sort_link(w, uri, order == date_up ? "datedown" : "dateup", "date");
    put_text(w, "</b>\n");
}

static char* put_two_digits(char* out, int value, char lead) {
    out[0] = value >= 10 ? static_cast<char>('0' + value / 10) : lead;
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// "Sun, Nov  6, 1994  8:49 am", or the placeholder for a time local time cannot show with four digits.
static void put_date(PageWriter* w, const ListingEntry* entry) {
    CalendarTime t;
    if (!entry->has_time || !zone_local_calendar_time(entry->write_time.seconds, &t) || t.year < 1000 ||
        t.year > 9999) {
        put_literal(w, unknown_date);
        return;
    }
    char text[sizeof unknown_date];
    char* out = text;
    std::memcpy(out, weekday_names[t.weekday], 3);
    out[3] = ',';
    out[4] = ' ';
    std::memcpy(out + 5, month_names[t.month], 3);
    out[8] = ' ';
    out = put_two_digits(out + 9, t.day, ' ');
    *out++ = ',';
    *out++ = ' ';
    auto year = static_cast<int>(t.year);
    for (int i = 3; i >= 0; --i, year /= 10) out[i] = static_cast<char>('0' + year % 10);
    out += 4;
    *out++ = ' ';
    out = put_two_digits(out, t.hour % 12 == 0 ? 12 : t.hour % 12, ' ');
    *out++ = ':';
    out = put_two_digits(out, t.minute, '0');
    *out++ = ' ';
    *out++ = t.hour < 12 ? 'a' : 'p';
    *out++ = 'm';
    put_bytes(w, text, static_cast<size_t>(out - text));
}

static void put_decimal(PageWriter* w, uint64_t value) {
    char digits[20];
    size_t start = sizeof digits;
    do {
        digits[--start] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    put_bytes(w, digits + start, sizeof digits - start);
}

// The listed path as every row's link starts with it: encoded once for all rows, or (when memory
// runs out) the path itself, encoded row by row.
struct RowLinkPrefix {
    const char* text;
    size_t bytes;
    bool encoded;
};

static void put_row(PageWriter* w, RowLinkPrefix link, const ListingEntry* entry, ColumnWidths widths) {
    put_literal(w, "<a href=\"");
    if (link.encoded)
        put_bytes(w, link.text, link.bytes);
    else
        put_href(w, link.text, link.bytes);
    put_href(w, entry->name, entry->name_bytes);
    put_literal(w, "\">");
    put_html(w, entry->name, entry->name_bytes);
    put_literal(w, "</a>");
    put_spaces(w, widths.name - entry->name_width + 2);
    put_html(w, entry->type, entry->type_bytes);
    put_spaces(w, widths.type - entry->type_width + 2 + widths.size - entry->size_width);
    put_decimal(w, entry->size);
    put_literal(w, "  ");
    put_date(w, entry);
    put_literal(w, "\n");
}

// Encodes through a writer of its own over an arena block that holds the widest encoding (a byte
// becomes at most six), so it never fills and never sends.
static RowLinkPrefix encode_row_link(RequestArena* arena, const char* uri) {
    size_t length = std::strlen(uri);
    auto* block = static_cast<char*>(arena_alloc(arena, length * 6 + 1));
    if (!block) return {uri, length, false};
    PageWriter encoder{invalid_socket, block, length * 6 + 1, 0, 0, 0, true};
    put_href(&encoder, uri, length);
    return {block, encoder.used, true};
}

static void put_foot(PageWriter* w) {
    char foot[128];
    std::snprintf(foot, sizeof foot, "</pre>\n<p>\n<h5><i>Generated by Ambrelle %d.%02d</i></h5>\n</p>\n</body>\n</html>",
                  major_version, minor_version);
    put_text(w, foot);
}

static void put_rows(PageWriter* w, RequestArena* arena, const EntryCollection& all, const char* uri, SortOrder order) {
    if (all.entries == 0) return;

    ColumnWidths widths{title_width, title_width, title_width};
    for (ListingEntry* e = all.head; e; e = e->next) {
        widths.name = std::max(widths.name, e->name_width);
        widths.type = std::max(widths.type, e->type_width);
        widths.size = std::max(widths.size, e->size_width);
    }
    put_summary(w, all);
    put_column_line(w, uri, order, widths);

    auto** rows = static_cast<ListingEntry**>(arena_alloc(arena, sizeof(ListingEntry*) * all.entries));
    if (!rows) return;
    size_t count = 0;
    for (ListingEntry* e = all.head; e; e = e->next) rows[count++] = e;
    std::sort(rows, rows + count,
              [order](const ListingEntry* a, const ListingEntry* b) { return sorts_before(order, a, b); });
    RowLinkPrefix link = encode_row_link(arena, uri);
    for (size_t i = 0; i < count; ++i) put_row(w, link, rows[i], widths);
}

// The folder is read first, through the page buffer, and the page written after it: nothing of the
// page is sent before the buffer fills, so the bytes and the sends are the same as when the head
// goes first.
static void put_listing(PageWriter* w, RequestArena* arena, const ServerConfig& config, const char* folder_path,
                        const char* uri, SortOrder order) {
    check_local_zone();
    bool show_hidden = config.ServeHiddenFiles != 0;
    // Virtual rows go in front of the folder's rows, which stay in the order the folder gave them.
    EntryCollection own{};
    collect_virtual_folders(arena, &own, config, uri);
    EntryCollection all{};
    collect_folder_entries(arena, &all, folder_path, uri, show_hidden, w->buffer, w->capacity);
    if (own.head) {
        ListingEntry* last = own.head;
        while (last->next) last = last->next;
        last->next = all.head;
        all.head = own.head;
        all.entries += own.entries;
        all.folders += own.folders;
        all.total_size += own.total_size;
    }
    put_head(w, uri);
    put_rows(w, arena, all, uri, order);
}

char* build_directory_listing(const ServerConfig& config, RequestArena* arena, const char* folder_path, const char* uri,
                              const char* query, size_t headroom, size_t* page_bytes) {
    auto* block = static_cast<char*>(arena_alloc(arena, headroom + page_buffer_size));
    if (!block) return nullptr;
    PageWriter w{invalid_socket, block + headroom, page_buffer_size, 0, 0, 0, false, arena, headroom};
    put_listing(&w, arena, config, folder_path, uri, parse_sort_order(query));
    put_foot(&w);
    if (w.broken) return nullptr;
    *page_bytes = w.used;
    return w.buffer;
}

// Room for the response head in front of the page: the head writer's own limit.
static constexpr size_t head_room = 4096;

uint64_t send_directory_listing(const ServerConfig& config, RequestArena* arena, Socket s, HttpVersion version,
                                bool with_body, PairList* headers, char* folder_path, const char* uri,
                                const char* query, char* scratch) {
    size_t page_bytes = 0;
    char* page = build_directory_listing(config, arena, folder_path, uri, query, head_room, &page_bytes);
    size_t head_bytes = 0;
    if (page && version != HTTP_0_9) {
        char length[24];
        std::snprintf(length, sizeof length, "%zu", page_bytes);
        if (pair_list_add(arena, headers, "Content-Length", length)) {
            head_bytes = format_response_head(page - head_room, head_room, 200, *headers);
            if (head_bytes == 0) pair_list_remove(headers, "Content-Length");
        }
        if (head_bytes == 0) page = nullptr;
    }
    if (!page) {
        // Without memory for the whole page (or room for its head) it goes out as it is built.
        if (version != HTTP_0_9) send_response_head(s, 200, *headers);
        return with_body ? write_directory_listing(config, s, folder_path, uri, query, scratch) : 0;
    }
    // The head moves up against the page, and both leave in one send.
    char* start = page - head_bytes;
    std::memmove(start, page - head_room, head_bytes);
    long sent = stream_send_all(s, start, head_bytes + (with_body ? page_bytes : 0));
    return sent > static_cast<long>(head_bytes) ? static_cast<uint64_t>(sent) - head_bytes : 0;
}

uint64_t write_directory_listing(const ServerConfig& config, Socket s, char* folder_path, const char* uri,
                                 const char* query, char* scratch, uint32_t* send_calls) {
    // The rows, their names and the page buffer live in an arena of the listing's own, released
    // before it returns.
    RequestArena arena = nullptr;
    PageWriter w{s, nullptr, 0, 0, 0, 0, false};
    w.buffer = static_cast<char*>(arena_alloc(&arena, page_buffer_size));
    w.capacity = page_buffer_size;
    if (!w.buffer) {
        w.buffer = scratch;
        w.capacity = scratch_size;
    }

    SortOrder order = parse_sort_order(query);
    put_listing(&w, &arena, config, folder_path, uri, order);
    put_foot(&w);
    flush_page(&w);

    if (arena) arena_destroy(arena);
    if (send_calls) *send_calls = w.sends;
    return w.sent;
}
