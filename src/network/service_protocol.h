// The directory service's wire protocol, shared by the user-interface client (service_request) and
// the link exchange: the form encoding, the request texts, the reading of a response (status line,
// answer line, keyword lines) and the notices that keyword lines carry.
//
// A response is read through a SocketReader (server/request_reader.h), one line of at most 999
// characters at a time. The reader bounds the whole response: it gives up waiting once the
// reader's deadline has passed, and after 64 KiB or 1000 lines, so a broken or hostile service can
// neither hold a client forever nor flood it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/request_reader.h"

struct Window;

// Capacity of every request text, form text and response line, terminator included.
constexpr size_t service_text_capacity = 1000;
// How long a client waits for the connection, and for the whole response once the request is sent.
constexpr int service_connect_timeout_ms = 20000;
constexpr unsigned service_response_timeout_seconds = 60;
constexpr const char* service_user_agent = "Ambrelle/1.05";

// Writes the form encoding of `text` into `out`, which holds 3 * strlen(text) + 1 bytes: space as
// "+", the bytes # % & + = ? as %XX (capital hex digits), every other byte as it is.
void encode_field(const char* text, char* out);
std::string encode_field(const std::string& text);

// Sum of the line's bytes, each taken as a signed 8-bit value, in a 32-bit signed integer.
int32_t notice_checksum(const char* line);

// The request texts. False (and nothing written) when the text would not fit in `capacity` - 1
// characters: a request cut short would say something else than what was meant.
//   GET  "GET /page?form HTTP/1.0\r\nUser-Agent: ...\r\n\r\n" (the "?" also for an empty form)
//   POST "POST /page HTTP/1.0\r\nContent-Length: n\r\nUser-Agent: ...\r\n\r\nbody"
bool format_service_request(bool post, const char* page, const char* form, char* out, size_t capacity);
// The form service_request sends: "ip=<address>&" when send_address is set, then the caller's form,
// then for a POST "&page=" and the page.
std::string service_form(bool post, const char* page, const char* form, const char* address, bool send_address);
// The link and unlink body. With a secure port (HTTPS served with a certificate browsers accept),
// "&secureport=" and the port follow the fields the service has always read.
std::string link_request_body(const char* membername, const char* password_hash, unsigned port, const char* page,
                              const char* address, unsigned view_level, unsigned secure_port = 0);

// Reads the status line and the headers, up to the first empty line or the end of the data. The
// status is the number in the second space-separated piece of the first line that has two pieces;
// *found tells whether such a line came. Returns the status (500 when none was found).
int read_service_status(SocketReader* reader, bool* found);

// What keyword lines do to the program, given by the caller so that the link exchange can show the
// notices and store the checksums on the user-interface thread.
struct NoticeHandling {
    Window* owner;
    int32_t last_info_checksum;
    int32_t last_alert_checksum;
    // Called after either checksum changed, with the new pair.
    void (*store_checksums)(int32_t info, int32_t alert);
    // A "VER " line, whole.
    void (*announce_version)(const char* line, Window* owner);
};
// One keyword line (changed in place: "|" becomes a line feed): FIREWALL every time, INFO and ALERT
// once per text (by checksum), VER to the announcement; other lines, and prefixes in another letter
// case, are ignored. Boxes are owned by handling->owner and the call returns once they are closed.
void process_keyword_line(char* line, NoticeHandling* handling);
// Reads and processes keyword lines until an empty line or the end of the data.
void process_keyword_lines(SocketReader* reader, NoticeHandling* handling);

// Replaces every "|" by a line feed.
void replace_bars(char* text);
void replace_bars(std::string* text);
