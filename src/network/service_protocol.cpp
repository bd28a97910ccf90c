/*
 * Builds the HTTP/1.0 request text for the directory service and interprets its answer. A form
 * from service_form or link_request_body is what format_service_request puts into the caller's
 * buffer. On the answer, read_service_status goes first, since it consumes the status line and
 * headers; process_keyword_lines then carries on from the same reader and shows the notices. The
 * checksums of notices already shown live in the caller's NoticeHandling.
 */
#include "network/service_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/message_hub.h"

// The caller's buffer needs three bytes per input byte plus the terminator, as nothing here checks
// its size. Only the space and the six characters tested below change: '&' (0x26) becomes "%26",
// while control and non-ASCII bytes pass through as they are.
void encode_field(const char* text, char* out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        if (c == ' ') {
            *out++ = '+';
        } else if (c == '#' || c == '%' || c == '&' || c == '+' || c == '=' || c == '?') {
            *out++ = '%';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 0xF];
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    *out = '\0';
}

std::string encode_field(const std::string& text) {
    std::string out(3 * text.size() + 1, '\0');
    encode_field(text.c_str(), out.data());
    out.resize(std::strlen(out.c_str()));
    return out;
}

int32_t notice_checksum(const char* line) {
    // Summed in unsigned arithmetic, which wraps as the 32-bit sum is meant to.
    uint32_t sum = 0;
    // Each byte counts as signed, so 0xE9 adds -23 rather than 233, whatever the signedness of
    // plain char on the platform.
    for (const char* p = line; *p; ++p) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return static_cast<int32_t>(sum);
}

bool format_service_request(bool post, const char* page, const char* form, char* out, size_t capacity) {
    if (!form) form = "";
    int n = post ? std::snprintf(out, capacity, "POST /%s HTTP/1.0\r\nContent-Length: %d\r\nUser-Agent: %s\r\n\r\n%s",
                                 page, static_cast<int>(std::strlen(form)), service_user_agent, form)
                 : std::snprintf(out, capacity, "GET /%s?%s HTTP/1.0\r\nUser-Agent: %s\r\n\r\n", page, form,
                                 service_user_agent);
    // snprintf returns the length the whole text needs without its terminator, so a result equal
    // to the capacity already means a cut request. The buffer is then emptied so that no partial
    // request can be sent.
    if (n < 0 || static_cast<size_t>(n) >= capacity) {
        if (capacity) out[0] = '\0';
        return false;
    }
    return true;
}

std::string service_form(bool post, const char* page, const char* form, const char* address, bool send_address) {
    std::string text;
    if (send_address) text = std::string("ip=") + address + "&";
    if (form) text += form;
    if (post) text += std::string("&page=") + page;
    return text;
}

std::string link_request_body(const char* membername, const char* password_hash, unsigned port, const char* page,
                              const char* address, unsigned view_level, unsigned secure_port) {
    char body[service_text_capacity];
    // The version pair 1 and 5 prints as "1.05".
    std::snprintf(body, sizeof body, "membername=%s&password=%s&port=%u&version=%d.%02d&page=%s&ip=%s&viewlevel=%u",
                  membername, encode_field(password_hash).c_str(), port, 1, 5, page, address, view_level);
    std::string text = body;
    if (secure_port) text += "&secureport=" + std::to_string(secure_port);
    return text;
}

// The second space-separated piece of a line, or null when it has fewer than two.
static const char* second_piece(const char* line) {
    const char* p = line;
    while (*p == ' ') ++p;
    if (!*p) return nullptr;
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
    return *p ? p : nullptr;
}

// Returns 500 with *found false when no line has a second piece. "HTTP/1.0 200 OK" yields 200,
// because strtol stops at the space after the digits.
int read_service_status(SocketReader* reader, bool* found) {
    char line[service_text_capacity];
    int status = 500;
    *found = false;
    while (read_line(reader, line, sizeof line) > 0) {
        // Headers are still read to the end, which leaves the reader at the body.
        if (*found) continue;  // a header
        const char* piece = second_piece(line);
        if (!piece) continue;
        status = static_cast<int>(std::strtol(piece, nullptr, 10));
        *found = true;
    }
    return status;
}

void replace_bars(char* text) {
    for (char* p = text; *p; ++p)
        if (*p == '|') *p = '\n';
}

void replace_bars(std::string* text) {
    for (char& c : *text)
        if (c == '|') c = '\n';
}

static bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

void process_keyword_line(char* line, NoticeHandling* handling) {
    replace_bars(line);
    if (starts_with(line, "FIREWALL ")) {
        message_box(handling->owner, line + 9, "Firewall Found!", MB_OK | MB_ICONINFORMATION);
    } else if (starts_with(line, "INFO ")) {
        // Taken over the whole line, keyword included and bars already replaced; changing that
        // order would alter the sums and make stored notices appear again.
        int32_t c = notice_checksum(line);
        if (c == handling->last_info_checksum) return;
        message_box(handling->owner, line + 5, "Message from Ambrelle", MB_OK | MB_ICONINFORMATION);
        handling->last_info_checksum = c;
        // Both sums are passed each time, INFO first, so storing one keeps the other.
        if (handling->store_checksums) handling->store_checksums(c, handling->last_alert_checksum);
    } else if (starts_with(line, "ALERT ")) {
        int32_t c = notice_checksum(line);
        if (c == handling->last_alert_checksum) return;
        message_box(handling->owner, line + 6, "Alert from Ambrelle!", MB_OK | MB_ICONWARNING);
        handling->last_alert_checksum = c;
        if (handling->store_checksums) handling->store_checksums(handling->last_info_checksum, c);
    } else if (starts_with(line, "VER ")) {
        if (handling->announce_version) handling->announce_version(line, handling->owner);
    }
}

void process_keyword_lines(SocketReader* reader, NoticeHandling* handling) {
    char line[service_text_capacity];
    while (read_line(reader, line, sizeof line) > 0) process_keyword_line(line, handling);
}
