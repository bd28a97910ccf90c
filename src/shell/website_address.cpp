#include "shell/website_address.h"

#include <cstdio>

#include "core/server_config.h"
#include "network/service_settings.h"

void website_address(char* buffer, size_t capacity, bool linked) {
    if (linked) std::snprintf(buffer, capacity, "%s", member_public_address().c_str());
    else if (server_config.WSPort == 80) std::snprintf(buffer, capacity, "http://localhost/");
    else std::snprintf(buffer, capacity, "http://localhost:%u/", static_cast<unsigned>(server_config.WSPort));
}
