// The directory service's form reader and its pages take bodies straight from the Internet. The
// reader must stay within its bounds, decode exactly as the client encodes (so that re-encoding what
// it read gives the same fields back), and the pages must answer anything with a well-formed
// response: the body is handed to the real page dispatch over an in-memory SQLite database.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "directory/address_class.h"
#include "directory/directory_service.h"
#include "directory/form_fields.h"
#include "directory/member_password.h"

namespace {

std::string encode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c == '&' || c == '=' || c == '%' || c == '+' || c == ' ') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

DirectoryService* make_service() {
    if (!start_member_crypto()) abort();
    DirectoryConfig config;
    config.database = ":memory:";
    config.create_limit = 1;  // one account is made; the rest of the creations stay cheap
    config.failed_link_limit = 0;
    auto* service = new DirectoryService(config);
    for (size_t i = 0; i < service_key_bytes; ++i) service->key.bytes[i] = static_cast<unsigned char>(i);
    return service;
}

const char* const pages[] = {"/registerip.html", "/unregisterip.html", "/checkmembername.html",
                             "/createmember.html", "/version.html", "/manageaccount.html", "/", "/Alice",
                             "/download.html", "/htmltools/", "/serverhelp/"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    FormFields form;
    bool parsed = parse_form(text, &form);
    if (text.size() > form_max_bytes && parsed) abort();
    if (form.fields.size() > form_max_fields) abort();
    if (parsed) {
        std::string again;
        for (const FormField& f : form.fields) again += encode(f.name) + "=" + encode(f.value) + "&";
        FormFields reread;
        if (again.size() <= form_max_bytes) {
            if (!parse_form(again, &reread) || reread.fields.size() != form.fields.size()) abort();
            for (size_t i = 0; i < form.fields.size(); ++i)
                if (reread.fields[i].name != form.fields[i].name || reread.fields[i].value != form.fields[i].value)
                    abort();
        }
        for (const FormField& f : form.fields) {
            uint32_t address = 0;
            if (parse_ipv4(f.value, &address) && f.value != "0") {
                uint32_t back = 0;
                if (!parse_ipv4(format_ipv4(address), &back) || back != address) abort();
            }
            int index = hash_salt_index(f.value);
            if (index < -1 || index >= static_cast<int>(password_salt_count)) abort();
        }
    }
    static DirectoryService* service = make_service();
    PageRequest request;
    // The first byte picks the page and the method, the rest is the body.
    unsigned char choice = size > 0 ? data[0] : 0;
    request.method = choice & 0x80 ? "GET" : "POST";
    request.path = pages[(choice & 0x7F) % std::size(pages)];
    request.body = size > 0 ? text.substr(1) : text;
    request.source = 0x7F000001;
    PageResponse response = handle_page(*service, request);
    if (response.status < 200 || response.status > 599) abort();
    if (response.location.find_first_of("\r\n") != std::string::npos) abort();
    if (request.path != "/" && request.path.find(".html") != std::string::npos && response.status == 200 &&
        response.content_type.rfind("text/plain", 0) == 0 && response.body.find('\n') == std::string::npos)
        abort();  // an answer line always ends with its line feed
    return 0;
}
