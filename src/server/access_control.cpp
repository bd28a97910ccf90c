#include "server/access_control.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/password_hash.h"

bool is_local_client(Socket s, uint32_t peer_address) {
    if (peer_address != 0) return socket_local_address(s) == peer_address;
    // An IPv6 peer (::1 among them) is local when it is the connection's own local address; an
    // unknown address on either side proves nothing, so it never counts as local.
    char peer[64], local[64];
    if (socket_peer_address(s) != 0) return false;  // an IPv4 peer whose address was not given
    return socket_address_text(s, true, peer, sizeof peer) && socket_address_text(s, false, local, sizeof local) &&
           std::strcmp(peer, local) == 0;
}

// Every character outside the Base64 alphabet, "=" and bytes above 127 included, decodes to 0.
static constexpr std::array<unsigned char, 256> base64_values = [] {
    std::array<unsigned char, 256> t{};
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return t;
}();

// The table is a compile-time constant; nothing is left to prepare when the server starts.
void base64_prepare_table() {}

void base64_decode(const char* text, unsigned char* block) {
    size_t groups = std::strlen(text) / 4;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    for (size_t g = 0; g < groups; ++g, in += 4, block += 3) {
        unsigned a = base64_values[in[0]], b = base64_values[in[1]];
        unsigned c = base64_values[in[2]], d = base64_values[in[3]];
        block[0] = static_cast<unsigned char>(a * 4 + (b & 48) / 16);
        block[1] = static_cast<unsigned char>(b * 16 + (c & 60) / 4);
        block[2] = static_cast<unsigned char>(c * 64 + d);
    }
}

int decode_basic_credentials(const ServerConfig& config, RequestArena* arena, PairList headers,
                             const char** user, bool* authenticated) {
    const char* value = pair_list_find(headers, "authorization");
    if (value == nullptr || std::strncmp(value, "Basic ", 6) != 0) return 200;
    const char* encoded = value + 6;
    size_t length = std::strlen(encoded);
    // Three bytes per four characters always leave room for the terminating zero of the block.
    auto* block = static_cast<unsigned char*>(arena_alloc(arena, length > 0 ? length : 1));
    if (block == nullptr) return 500;
    base64_decode(encoded, block);
    char* decoded = reinterpret_cast<char*>(block);
    char* colon = std::strchr(decoded, ':');
    if (colon == nullptr) return 400;
    *colon = 0;
    *user = decoded;
    *authenticated = check_user_password(config, decoded, colon + 1);
    return 200;
}

// A hash nobody's password is checked against for real: an unknown user costs the same hashing as
// a known one, so the time of a refusal does not tell which user names exist.
static const char* unknown_user_hash() {
    static const char* const hash = [] {
        static CryptWork work;
        static const unsigned char salt[2] = {'U', 'k'};
        return des_crypt("no such user", salt, &work);
    }();
    return hash;
}

bool check_user_password(const ServerConfig& config, const char* user, const char* password) {
    const char* stored = pair_list_find(config.Users, user);
    if (stored == nullptr) {
        verify_password(password, unknown_user_hash());
        return false;
    }
    return verify_password(password, stored) == 1;
}

// The form of a disk path that restrictions are looked up with: "." segments and repeated
// separators are dropped, since the file system ignores them. Without this, /site/./private/x
// would reach the file /site/private/x while escaping an entry for /site/private/.
static bool restriction_lookup_form(const char* path, char* out, size_t capacity) {
    size_t o = 0;
    for (size_t i = 0; path[i] != 0;) {
        bool after_separator = o > 0 && out[o - 1] == '/';
        if (after_separator && path[i] == '/') {
            ++i;
            continue;
        }
        if (after_separator && path[i] == '.' && (path[i + 1] == '/' || path[i + 1] == 0)) {
            i += path[i + 1] == 0 ? 1 : 2;
            continue;
        }
        if (o + 1 >= capacity) return false;
        out[o++] = path[i++];
    }
    out[o] = 0;
    return true;
}

static bool allowed_by_entry(const char* allowed_users, const char* user) {
    if (user == nullptr || user[0] == 0) return false;
    // Stored names never contain a double quote, so the quotes delimit a whole name.
    char quoted[128];
    int n = std::snprintf(quoted, sizeof quoted, "\"%s\"", user);
    if (n < 0 || static_cast<size_t>(n) >= sizeof quoted) return false;
    return std::strstr(allowed_users, quoted) != nullptr;
}

bool user_allowed_for_path(const ServerConfig& config, const char* path, const char* user) {
    char lookup[1024];
    if (!restriction_lookup_form(path, lookup, sizeof lookup)) return false;
    const char* allowed = pair_list_find_prefix(config.RestrictedURIs, lookup, nullptr);
    if (allowed == nullptr) return true;
    return allowed_by_entry(allowed, user);
}

int authorise_request(const ServerConfig& config, const char* path, const char* user,
                      bool authenticated, PairList* response_headers, RequestArena* arena) {
    if (config.CheckPasswordPerPage) {
        char lookup[1024];
        const char* allowed = nullptr;
        if (!restriction_lookup_form(path, lookup, sizeof lookup)) authenticated = false;
        else if ((allowed = pair_list_find_prefix(config.RestrictedURIs, lookup, nullptr)) == nullptr) return 200;
        else authenticated = authenticated && allowed_by_entry(allowed, user);
    }
    if (authenticated) return 200;
    char challenge[80];
    std::snprintf(challenge, sizeof challenge, "Basic realm=\"%s\"",
                  config.ServerName[0] != 0 ? config.ServerName : " ");
    pair_list_add(arena, response_headers, "WWW-Authenticate", challenge);
    return 401;
}
