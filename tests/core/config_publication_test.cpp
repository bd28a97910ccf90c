// Workers read published snapshots while the user-interface thread rebuilds lists and texts and
// publishes again. Run under ThreadSanitizer (scripts/test.sh) this also proves the scheme race-free.
#include "core/server_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/registry_fixture.h"

class ConfigPublicationTest : public RegistryFileTest {};

// Every text and list entry of generation n names n, so a reader can tell a torn snapshot apart.
static void write_generation(int n) {
    std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "/srv/site-%d/", n);
    std::snprintf(server_config.CGIBin, sizeof server_config.CGIBin, "/srv/site-%d/cgi-bin/", n);
    std::snprintf(server_config.ServerName, sizeof server_config.ServerName, "site %d", n);
    server_config.TotalHits = static_cast<uint32_t>(n);
    // Both lists are emptied first, because entries left over from the previous generation would
    // name the wrong n and spoil the count.
    pair_list_clear(config_arena, &server_config.VirtualFolders);
    pair_list_clear(config_arena, &server_config.MimeTypes);
    char key[32], value[64];
    // The length changes from one generation to the next: generation 10 has 1 + 3 = 4 entries, 13
    // has 7 and 14 has 1. A list mixed from two generations therefore also fails on its count.
    for (int i = 0; i < 1 + n % 7; ++i) {
        std::snprintf(key, sizeof key, "/v%d/", i);
        std::snprintf(value, sizeof value, "/srv/folder-%d-%d/", n, i);
        pair_list_add(&config_arena, &server_config.VirtualFolders, key, value);
        std::snprintf(key, sizeof key, "x%d", i);
        std::snprintf(value, sizeof value, "type/gen-%d", n);
        pair_list_add(&config_arena, &server_config.MimeTypes, key, value);
    }
}

// Returns true only if the texts and list values agree with TotalHits. *generation is written on
// success alone, so a caller's -1 survives a failure.
static bool is_generation(const ServerConfig& c, int* generation) {
    int n = static_cast<int>(c.TotalHits);
    char expected[300];
    std::snprintf(expected, sizeof expected, "/srv/site-%d/", n);
    if (std::strcmp(c.DocRoot, expected) != 0) return false;
    std::snprintf(expected, sizeof expected, "/srv/site-%d/cgi-bin/", n);
    if (std::strcmp(c.CGIBin, expected) != 0) return false;
    std::snprintf(expected, sizeof expected, "site %d", n);
    if (std::strcmp(c.ServerName, expected) != 0) return false;
    int count = 0;
    for (const PairNode* node = c.VirtualFolders; node; node = node->next, ++count) {
        int entry_n = -1, index = -1;
        if (std::sscanf(node->value, "/srv/folder-%d-%d/", &entry_n, &index) != 2 || entry_n != n) return false;
        // This compares pointers, not texts. The keys of one generation differ, so the lookup must
        // end at this very node.
        if (pair_list_find(c.VirtualFolders, node->key) != node->value) return false;
    }
    if (count != 1 + n % 7) return false;
    std::snprintf(expected, sizeof expected, "type/gen-%d", n);
    for (const PairNode* node = c.MimeTypes; node; node = node->next)
        if (std::strcmp(node->value, expected) != 0) return false;
    *generation = n;
    return true;
}

TEST_F(ConfigPublicationTest, ReadersNeverSeeATornOrFreedSnapshot) {
    load_settings(nullptr);
    // Generation 0 is published before a reader starts; the plain defaults have an empty DocRoot
    // and would be counted as torn.
    write_generation(0);
    publish_config();

    constexpr int generations = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    std::vector<int> last_seen(4, 0);
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            int previous = 0;
            while (!done.load()) {
                // What a request does: take the snapshot once and keep it for the whole request.
                std::shared_ptr<const ServerConfig> config = current_config();
                int generation = -1;
                // Going back to an older generation counts as an error too. After a failed check
                // previous becomes -1, so the next good snapshot is not counted a second time.
                if (!is_generation(*config, &generation) || generation < previous) torn.fetch_add(1);
                previous = generation;
            }
            last_seen[r] = previous;
        });
    }
    for (int n = 1; n <= generations; ++n) {
        write_generation(n);
        publish_config();
        // A snapshot taken now may outlive every later publish.
        if (n == 10) {
            std::shared_ptr<const ServerConfig> kept = current_config();
            for (int m = 0; m < 50; ++m) {
                // The inner loop advances the outer counter: it publishes 11 to 60, and the outer
                // loop goes on with 61. The last generation is still 3000.
                write_generation(++n);
                publish_config();
            }
            int generation = -1;
            EXPECT_TRUE(is_generation(*kept, &generation));
            // Fifty publishes later, the kept snapshot must still hold generation 10 with its
            // lists intact.
            EXPECT_EQ(generation, 10);
        }
    }
    // The readers loop until this is set, so it has to come before the joins.
    done.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
    int generation = -1;
    EXPECT_TRUE(is_generation(*current_config(), &generation));
    EXPECT_EQ(generation, generations);
    // Saving destroys the working lists; the published snapshot keeps its own.
    save_settings(nullptr);
    EXPECT_TRUE(is_generation(*current_config(), &generation));
}
