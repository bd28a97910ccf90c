#include "platform/system_crypt.h"

#include <crypt.h>

#include <cstring>

// The scratch of crypt_rn holds the text's derived state: it is wiped where the compiler cannot
// drop the wipe as a dead store.
static void wipe(crypt_data* data) { explicit_bzero(data, sizeof *data); }

std::string system_crypt_new_hash(const std::string& text) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) return {};
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    const char* hashed = crypt_rn(text.c_str(), setting, &data, sizeof data);
    std::string result = hashed && hashed[0] != '*' ? hashed : "";
    wipe(&data);
    return result;
}

bool system_crypt_matches(const std::string& text, const std::string& stored) {
    if (stored.empty() || stored[0] != '$') return false;
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    const char* hashed = crypt_rn(text.c_str(), stored.c_str(), &data, sizeof data);
    bool same = false;
    if (hashed && std::strlen(hashed) == stored.size()) {
        unsigned char difference = 0;
        for (size_t i = 0; i < stored.size(); ++i)
            difference |= static_cast<unsigned char>(hashed[i] ^ stored[i]);
        same = difference == 0;
    }
    wipe(&data);
    return same;
}
