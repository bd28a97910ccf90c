#include "network/help_pages.h"

#include <cstring>

#include "core/program_resources.h"
#include "network/service_settings.h"
#include "platform/file_io.h"

std::string local_help_folder() { return find_program_resource("help", "index.html"); }

// A path as the path of a file:// address: the bytes an address gives a meaning of their own are escaped.
static std::string file_address(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string address = "file://";
    for (unsigned char c : path) {
        // A space becomes "%20", and "%" itself "%25" so that it is not read as an escape. The
        // unsigned byte keeps values from 128 up within the hex table.
        if (c <= ' ' || c == '%' || c == '#' || c == '?' || c >= 127) {
            address += '%';
            address += hex[c >> 4];
            address += hex[c & 0xF];
        } else {
            address += static_cast<char>(c);
        }
    }
    return address;
}

std::string help_page_address(const char* topic) {
    if (!topic) topic = "";
    if (has_directory_service()) return service_page_address((std::string("serverhelp/") + topic).c_str());
    std::string folder = local_help_folder();
    if (folder.empty()) return "";
    std::string page = *topic ? std::string(topic) + ".html" : "index.html";
    return file_address(folder + page);
}
