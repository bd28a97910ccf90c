// The authorization header is the one piece of a request that is decoded before anything checks
// who sent it. Any value must give 200, 400 or 500 without a fault; and credentials encoded
// properly must come back as exactly the user that was sent, admitted only with the right password.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/access_control.h"
#include "core/password_hash.h"

namespace {

std::string base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

const ServerConfig& config_with_alice() {
    static RequestArena arena = nullptr;
    static ServerConfig config = [] {
        ServerConfig c{};
        char hash[16];
        hash_password("secret", hash);
        pair_list_add(&arena, &c.Users, "Alice", hash);
        return c;
    }();
    return config;
}

int decode(const std::string& value, const char** user, bool* authenticated) {
    RequestArena arena = nullptr;
    PairList headers = nullptr;
    pair_list_add(&arena, &headers, "Authorization", value.c_str());
    int status = decode_basic_credentials(config_with_alice(), &arena, headers, user, authenticated);
    static std::string kept;
    kept = *user ? *user : "";
    arena_destroy(arena);
    *user = kept.c_str();
    return status;
}

bool equal_ignoring_case(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base64_prepare_table();
    std::string raw(reinterpret_cast<const char*>(data), size);
    std::string text = raw.substr(0, raw.find('\0'));  // header values end at a zero byte

    const char* user = nullptr;
    bool authenticated = false;
    int status = decode(text, &user, &authenticated);
    if (status != 200 && status != 400 && status != 500) abort();

    // The input as properly encoded credentials: the zero byte that "=" padding decodes to, or
    // one inside the input, ends the decoded text.
    user = nullptr;
    authenticated = false;
    status = decode("Basic " + base64(raw), &user, &authenticated);
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        if (status != 400) abort();
        return 0;
    }
    if (status != 200 || text.substr(0, colon) != user) abort();
    std::string password = text.substr(colon + 1);
    if (authenticated && !equal_ignoring_case(user, "alice")) abort();
    if (equal_ignoring_case(user, "alice") && password == "secret" && !authenticated) abort();
    return 0;
}
