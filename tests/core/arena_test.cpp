/*
 * Pins down what callers may rely on in the request arena and in the pair lists that live in it.
 * An arena and a list both start as null handles, and the first allocation or addition creates
 * them. The lists take their memory from the arena, so each test destroys the arena last and never
 * frees a list by itself.
 */
#include "core/arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(Arena, FirstAllocationCreatesZeroFilledBlocksAndDestroyReleasesAll) {
    RequestArena arena = nullptr;
    auto* a = static_cast<unsigned char*>(arena_alloc(&arena, 100));
    ASSERT_NE(arena, nullptr);
    RequestArena first = arena;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a[i], 0);
    // Far beyond the initial 1024 bytes: the arena grows and stays the same arena.
    for (int i = 0; i < 200; ++i) {
        // 200 blocks of 777 bytes come to 155400 bytes, so one initial block cannot hold them.
        auto* b = static_cast<unsigned char*>(arena_alloc(&arena, 777));
        ASSERT_NE(b, nullptr);
        for (int j = 0; j < 777; ++j) ASSERT_EQ(b[j], 0);
        // Dirtying each block after its check would make the next check fail if a later block
        // overlapped it.
        std::memset(b, 0xAB, 777);
    }
    auto* big = static_cast<unsigned char*>(arena_alloc(&arena, 1 << 20));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big[(1 << 20) - 1], 0);
    EXPECT_EQ(arena, first);
    arena_destroy(arena);
    // arena_destroy takes the handle by value and cannot reset it; the caller does so before using
    // the variable again.
    arena = nullptr;
    ASSERT_NE(arena_alloc(&arena, 1), nullptr);
    arena_destroy(arena);
    arena_destroy(nullptr);
}

TEST(Arena, StringCopies) {
    RequestArena arena = nullptr;
    EXPECT_STREQ(arena_strdup(&arena, "hello"), "hello");
    EXPECT_EQ(arena_strdup(&arena, nullptr), nullptr);
    EXPECT_STREQ(arena_strndup(&arena, "hello", 0), "");
    EXPECT_STREQ(arena_strndup(&arena, "hello", 3), "hel");
    // A limit beyond the end of the string stops at its terminator.
    EXPECT_STREQ(arena_strndup(&arena, "hi", 10), "hi");
    EXPECT_EQ(arena_strndup(&arena, nullptr, 3), nullptr);
    arena_destroy(arena);
}

// Collects the keys in the order the iterator gives them, so the tests can check order as well as
// content.
static std::vector<std::string> keys_of(PairList list) {
    std::vector<std::string> keys;
    PairListIterator it;
    PairNode* node;
    pair_list_begin(list, &it);
    while (pair_list_next(&it, &node)) keys.emplace_back(node->key);
    return keys;
}

TEST(PairList, AddFindRemoveClear) {
    RequestArena arena = nullptr;
    PairList list = nullptr;
    ASSERT_EQ(pair_list_add(&arena, &list, "b", "1"), 1);
    ASSERT_EQ(pair_list_add(&arena, &list, "a", "2"), 1);
    // The newest pair comes first: b was added before a.
    EXPECT_EQ(keys_of(list), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(pair_list_add(&arena, &list, nullptr, "x"), 0);
    EXPECT_EQ(pair_list_add(&arena, &list, "x", nullptr), 0);
    EXPECT_EQ(keys_of(list).size(), 2u);

    PairList types = nullptr;
    pair_list_add(&arena, &types, "Type", "1");
    pair_list_add(&arena, &types, "Type", "2");
    // Finding ignores case and, with equal keys, gives the newest value.
    EXPECT_STREQ(pair_list_find(types, "type"), "2");
    // Removing does heed case: "type" matches neither pair, and "Type" then takes out just the
    // newer one, leaving "1".
    pair_list_remove(&types, "type");
    EXPECT_EQ(keys_of(types).size(), 2u);
    pair_list_remove(&types, "Type");
    EXPECT_STREQ(pair_list_find(types, "TYPE"), "1");
    EXPECT_EQ(pair_list_find(types, "other"), nullptr);

    pair_list_clear(arena, &list);
    EXPECT_EQ(list, nullptr);
    PairList empty = nullptr;
    pair_list_clear(arena, &empty);
    EXPECT_EQ(empty, nullptr);
    arena_destroy(arena);
}

TEST(PairList, LongestPrefixWinsAndExactMatchWinsAtOnce) {
    // Both orders of adding must give the same answers, so the length of the key decides and not
    // its place in the list.
    for (bool reversed : {false, true}) {
        RequestArena arena = nullptr;
        PairList list = nullptr;
        if (reversed) {
            pair_list_add(&arena, &list, "/a/b/", "long");
            pair_list_add(&arena, &list, "/a/", "short");
        } else {
            pair_list_add(&arena, &list, "/a/", "short");
            pair_list_add(&arena, &list, "/a/b/", "long");
        }
        const char* key = nullptr;
        EXPECT_STREQ(pair_list_find_prefix(list, "/a/b/c.htm", &key), "long");
        EXPECT_STREQ(key, "/a/b/");
        // The whole key matches here, again without regard to case, and null is allowed for a
        // caller that does not want the key.
        EXPECT_STREQ(pair_list_find_prefix(list, "/A/B/", nullptr), "long");
        EXPECT_EQ(pair_list_find_prefix(list, "/x", nullptr), nullptr);
        EXPECT_STREQ(pair_list_find_prefix(list, "/a/z", &key), "short");
        EXPECT_STREQ(key, "/a/");
        arena_destroy(arena);
    }
    RequestArena arena = nullptr;
    PairList list = nullptr;
    pair_list_add(&arena, &list, "/cd", "cd");
    // A prefix is compared by characters, not by path segments, so "/cd" also matches "/cdrom".
    EXPECT_STREQ(pair_list_find_prefix(list, "/cdrom/a.htm", nullptr), "cd");
    arena_destroy(arena);
}
