// Placeholder until the CGI gateway lands.
#include "server/cgi_gateway.h"

// No URI counts as a CGI request here, and mapping or running one yields status 500 with target,
// arena and socket untouched.
bool is_cgi_request(const ServerConfig&, const char*) { return false; }
int map_cgi_path(const ServerConfig&, const char*, CgiTarget*) { return 500; }
CgiResult run_cgi_request(const ServerConfig&, RequestArena*, Socket, HttpMethod, HttpVersion, const char*,
                          const char*, PairList, const CgiTarget&, const char*) {
    return CgiResult{500, false, nullptr, 0};
}
