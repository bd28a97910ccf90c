// Placeholder until access control lands: everyone is local and allowed.
#include "server/access_control.h"

bool is_local_client(Socket, uint32_t) { return true; }
int decode_basic_credentials(const ServerConfig&, RequestArena*, PairList, const char**, bool* authenticated) {
    *authenticated = false;
    return 200;
}
bool check_user_password(const ServerConfig&, const char*, const char*) { return false; }
bool user_allowed_for_path(const ServerConfig&, const char*, const char*) { return true; }
int authorise_request(const ServerConfig&, const char*, const char*, bool, PairList*, RequestArena*) { return 200; }
void base64_prepare_table() {}
void base64_decode(const char*, unsigned char*) {}
