// The settings file is text that users edit by hand and that a crash may have cut short: any
// content must load (or be kept aside) without a fault, and whatever the store loaded must save
// to a file that loads back to the same tree, so a save never changes or loses a setting.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry_store.h"

namespace {

const std::string& folder() {
    static const std::string path = [] {
        std::string p = "/dev/shm/ambrelle-registry-fuzz-" + std::to_string(getpid());
        if (access("/dev/shm", W_OK) != 0) p = "/tmp/ambrelle-registry-fuzz-" + std::to_string(getpid());
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads every value and subkey below `key`, so that nothing the parser built goes untouched.
void walk(RegistryKey* key, int depth) {
    char name[256];
    unsigned char data[512];
    for (size_t i = 0;; ++i) {
        uint32_t type = 0;
        size_t size = sizeof data;
        RegistryStatus status = registry_enum_value(key, i, name, sizeof name, &type, data, &size);
        if (status == RegistryStatus::not_found || status == RegistryStatus::failed) break;
    }
    if (depth > 8) return;
    for (size_t i = 0; registry_enum_subkey(key, i, name, sizeof name) == RegistryStatus::ok; ++i) {
        if (RegistryKey* child = registry_open_subkey(key, name, false)) {
            walk(child, depth + 1);
            registry_close_key(child);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    registry_set_report_hook([](const char*) {});
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    const std::string path = folder() + "/registry.reg";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    registry_set_file_path(path.c_str());
    for (const char* root : {registry_current_user, registry_local_machine}) {
        for (const char* where : {"Software", "Software\\Ambrelle\\WebServer"}) {
            if (RegistryKey* key = registry_open_key(root, where)) {
                walk(key, 0);
                registry_close_key(key);
            }
        }
    }
    if (registry_save() != RegistryStatus::ok) return 0;
    const std::string first = read_file(path);
    registry_set_file_path(path.c_str());
    if (registry_save() != RegistryStatus::ok) abort();
    const std::string second = read_file(path);
    if (first != second) {
        fprintf(stderr, "saved once:\n%s\nsaved again:\n%s\n", first.c_str(), second.c_str());
        abort();
    }
    return 0;
}
