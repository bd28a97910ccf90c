// Listing a folder of 10 000 files into a socket that a thread drains: time per listing, and the
// sends and bytes one listing takes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/directory_listing.h"

namespace {

// Temporary folder filled with files whose names and sizes are the same in every run. The
// destructor removes it with all its contents.
struct ListingFolder {
    std::string path;
    explicit ListingFolder(int files) {
        std::string pattern = (std::filesystem::temp_directory_path() / "listing-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
        // The closing slash lets a file name be appended directly.
        path += "/";
        for (int i = 0; i < files; ++i) {
            char name[32];
            // 7919 shares no factor with 10000, so for that count the numbers visit every value
            // once, out of order: i = 1 gives file-07919.html, i = 2 gives file-05838.html. Every
            // third file is a jpg.
            std::snprintf(name, sizeof name, "file-%05d.%s", (i * 7919) % files, i % 3 ? "html" : "jpg");
            int fd = open((path + name).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0) continue;
            // Sets a size without writing data. i = 1 gives 131 bytes and i = 1000 gives 31000.
            // Among 10000 files no two sizes are equal, so sorting by size meets no ties.
            if (ftruncate(fd, (i * 131) % 100000) != 0) std::perror("ftruncate");
            close(fd);
        }
    }
    ~ListingFolder() { std::filesystem::remove_all(path); }
};

void BM_ListTenThousandFiles(benchmark::State& state, const char* query) {
    ListingFolder folder(10000);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    // The reader must run before the first listing: the socket blocks, and a listing larger than
    // its buffer would otherwise never finish.
    std::thread drain([fd = ends[1]] {
        std::vector<char> buffer(64 * 1024);
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
    });
    ServerConfig config{};
    char folder_path[260] = {};
    // std::string::copy adds no terminator. The array starts zeroed and at most 259 characters are
    // copied, so the last byte stays zero.
    folder.path.copy(folder_path, sizeof folder_path - 1);
    std::vector<char> scratch(4096);
    uint64_t bytes = 0;
    uint32_t sends = 0;
    for (auto _ : state) {
        bytes = write_directory_listing(config, ends[0], folder_path, "/pictures/", query, scratch.data(), &sends);
        benchmark::DoNotOptimize(bytes);
    }
    // Closing the writing end makes the drain's read return 0, which ends the thread. Its own
    // descriptor is closed only after the join, when nobody reads from it.
    close(ends[0]);
    drain.join();
    close(ends[1]);
    state.counters["bytes_per_listing"] = static_cast<double>(bytes);
    state.counters["sends_per_listing"] = sends;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK_CAPTURE(BM_ListTenThousandFiles, by_name, nullptr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListTenThousandFiles, by_size_down, "sortby=sizedown")->Unit(benchmark::kMillisecond);

}  // namespace
