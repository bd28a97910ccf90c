// The system's password hashing (crypt(3) with its strongest method), for secrets that are only
// ever checked, never sent: the directory's challenge answers. Link the system's crypt library.
#pragma once

#include <string>

// The hash of `text` under a fresh salt of the system's preferred slow method (yescrypt); empty
// when the system cannot make one.
std::string system_crypt_new_hash(const std::string& text);
// True when `text` hashes to `stored` (a hash made by system_crypt_new_hash); compared in constant
// time. False for an empty or malformed `stored`.
bool system_crypt_matches(const std::string& text, const std::string& stored);
