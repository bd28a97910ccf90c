// A listing page is built from two texts that the client chooses: the URL path (after decoding)
// and the raw query. Whatever they hold, the page must be whole (head to foot), the byte count
// must be what reached the socket, the page built whole in memory (whose length the answer
// announces) must be the very page that is sent piece by piece, and no piece may overrun its buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "server/directory_listing.h"
#include "support/temp_folder.h"

namespace {

struct Fixture {
    TempFolder temp{"ambrelle-listing-fuzz"};
    std::string folder = temp.path();
    RequestArena arena = nullptr;
    ServerConfig config{};
    Fixture() {
        std::filesystem::create_directories(folder + "/sub folder");
        for (const char* name : {"a.txt", "B.HTML", "README", ".profile", "x<y>&\"z\".tar.gz", "caf\xc3\xa9.txt"})
            std::ofstream(folder + "/" + name) << name;
        pair_list_add(&arena, &config.VirtualFolders, "/a/b/", (folder + "/").c_str());
        pair_list_add(&arena, &config.VirtualFolders, "/cdrom/", (folder + "/sub folder/").c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\n');
    std::string uri = "/" + input.substr(0, split == std::string::npos ? input.size() : split);
    uri = uri.substr(0, uri.find('\0'));
    if (uri.size() > 997) uri.resize(997);  // a request line holds at most 999 characters
    if (uri.back() != '/') uri += '/';
    std::string query;
    bool has_query = split != std::string::npos;
    if (has_query) query = input.substr(split + 1, input.find('\0', split + 1) - split - 1);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    std::string page;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = read(pair[1], buffer, sizeof buffer)) > 0;) page.append(buffer, size_t(n));
    });
    char folder_path[260] = {};
    snprintf(folder_path, sizeof folder_path, "%s/", fixture.folder.c_str());
    char scratch[4096];
    uint64_t sent = write_directory_listing(fixture.config, pair[0], folder_path, uri.c_str(),
                                            has_query ? query.c_str() : nullptr, scratch);
    close(pair[0]);
    reader.join();
    close(pair[1]);

    if (sent != page.size()) abort();
    if (page.rfind("<html>", 0) != 0) abort();
    static const char foot[] = "</body>\n</html>";
    if (page.size() < sizeof foot - 1 || page.compare(page.size() - (sizeof foot - 1), std::string::npos, foot) != 0)
        abort();

    RequestArena arena = nullptr;
    size_t built_bytes = 0;
    const char* built = build_directory_listing(fixture.config, &arena, folder_path, uri.c_str(),
                                                has_query ? query.c_str() : nullptr, 64, &built_bytes);
    if (!built || page != std::string(built, built_bytes)) abort();
    arena_destroy(arena);
    return 0;
}
