// Allocation wrappers, version calls and the re-entrant tokenizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zel.h"

namespace {

// Runs the tokenizer through tables of calls and checks the returned token, the cursor and the
// altered buffer, then tests the allocation wrappers and version calls. A case is a chain of steps
// on one buffer: the first call hands over the string, later ones pass null and go on from the
// cursor, so the order of steps matters. Separate tests cover two tokenizations running in turns
// and calls that lack a string, a cursor or separators.
struct Step {
    const char *separators;
    const char *token; // null: the call must return null
    size_t cursorAfter; // offset of the cursor in the buffer after the call
};

struct Case {
    const char *name;
    std::string input;
    std::vector<Step> steps;
    std::string bufferAfter; // the whole buffer, NULs included
};

TEST(Tokenizer, SplitsAsDescribed) {
    using namespace std::string_literals;
    // The s suffix keeps embedded NULs in the length. In "a,,b" only the comma right after the
    // token becomes NUL, yet the cursor skips the whole run to offset 3, which leaves "a\0,b\0".
    const Case cases[] = {
        {"empty", ""s, {{",", nullptr, 0}}, "\0"s},
        {"only separators", ",,;,"s, {{",;", nullptr, 4}}, ",,;,\0"s},
        {"run after token", "a,,b"s,
         {{",", "a", 3}, {",", "b", 4}, {",", nullptr, 4}}, "a\0,b\0"s},
        {"separators at both ends", "  hello world  "s,
         {{" ", "hello", 8}, {" ", "world", 15}, {" ", nullptr, 15}},
         "  hello\0world\0 \0"s},
        {"no separator in string", "abc"s, {{",", "abc", 3}, {",", nullptr, 3}},
         "abc\0"s},
        {"empty separator set", " a,b "s, {{"", " a,b ", 5}, {"", nullptr, 5}},
         " a,b \0"s},
        {"separators change between calls", "k=v;x=y"s,
         {{"=", "k", 2}, {";", "v", 4}, {"=", "x", 6}, {";=", "y", 7}},
         "k\0v\0x\0y\0"s},
        {"high bytes compare unsigned", "\xff" "a\xfe\xff" "b"s,
         {{"\xff\xfe", "a", 4}, {"\xff\xfe", "b", 5}}, "\xff" "a\0\xff" "b\0"s},
        {"single-character tokens", "x y z"s,
         {{" ", "x", 2}, {" ", "y", 4}, {" ", "z", 5}, {" ", nullptr, 5}},
         "x\0y\0z\0"s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The tokenizer writes into its input, so each case gets a mutable copy. The iterators
        // leave out the terminator, hence the NUL pushed afterwards.
        std::vector<char> buf(c.input.begin(), c.input.end());
        buf.push_back('\0');
        char *cursor = nullptr;
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE(i);
            const Step &step = c.steps[i];
            char *got = zel_strtok_r(i == 0 ? buf.data() : nullptr,
                                     step.separators, &cursor);
            if (step.token == nullptr) {
                EXPECT_EQ(got, nullptr);
            } else {
                ASSERT_NE(got, nullptr);
                EXPECT_STREQ(got, step.token);
            }
            // Must stop here on null, because the next line subtracts pointers into the buffer.
            ASSERT_NE(cursor, nullptr);
            EXPECT_EQ(static_cast<size_t>(cursor - buf.data()), step.cursorAfter);
        }
        EXPECT_EQ(std::string(buf.begin(), buf.end()), c.bufferAfter);
    }
}

TEST(Tokenizer, InterleavedCursorsAreIndependent) {
    char first[] = "one two three";
    char second[] = "a:b";
    char *c1 = nullptr;
    char *c2 = nullptr;
    EXPECT_STREQ(zel_strtok_r(first, " ", &c1), "one");
    // Starting a second string between two calls on the first shows that the position lives in the
    // caller's cursor alone.
    EXPECT_STREQ(zel_strtok_r(second, ":", &c2), "a");
    EXPECT_STREQ(zel_strtok_r(nullptr, " ", &c1), "two");
    EXPECT_STREQ(zel_strtok_r(nullptr, ":", &c2), "b");
    EXPECT_EQ(zel_strtok_r(nullptr, ":", &c2), nullptr);
    EXPECT_STREQ(zel_strtok_r(nullptr, " ", &c1), "three");
    EXPECT_EQ(zel_strtok_r(nullptr, " ", &c1), nullptr);
    // Exhausted cursors stay on the final NUL and keep returning null.
    EXPECT_EQ(zel_strtok_r(nullptr, " ", &c1), nullptr);
    EXPECT_EQ(c1, first + std::strlen("one two three"));
    // A new string restarts regardless of the old cursor.
    char third[] = ",z";
    EXPECT_STREQ(zel_strtok_r(third, ",", &c1), "z");
}

TEST(Tokenizer, MissingStateReturnsNull) {
    char *cursor = nullptr;
    EXPECT_EQ(zel_strtok_r(nullptr, ",", &cursor), nullptr);
    char text[] = "a,b";
    // With nowhere to keep the position the call must refuse before it writes, so the text stays
    // whole for the checks below.
    EXPECT_EQ(zel_strtok_r(text, ",", nullptr), nullptr);
    EXPECT_STREQ(text, "a,b");
    // No separator set at all behaves like an empty one.
    EXPECT_STREQ(zel_strtok_r(text, nullptr, &cursor), "a,b");
}

TEST(Helpers, AllocationWrappersAndVersion) {
    auto *p = static_cast<unsigned char *>(zelCalloc(16, 4));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(p[i], 0);
    // Marks the last of the 16 * 4 bytes, so the check after growing proves that the full old
    // block was carried over.
    p[63] = 5;
    p = static_cast<unsigned char *>(zelRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[63], 5);
    zelFree(p);
    void *m = zelMalloc(10);
    EXPECT_NE(m, nullptr);
    zelFree(m);
    zelFree(nullptr);
    // The product does not fit in size_t, so the call must return null and not a block of some
    // wrapped size.
    EXPECT_EQ(zelCalloc(SIZE_MAX / 2, 4), nullptr);

    EXPECT_EQ(zelVersionNumber(), ZEL_VERSION_NUMBER);
    EXPECT_STREQ(zelVersionString(), ZEL_VERSION_STRING);
    // Ties the three numeric macros to the string, so changing one without the other fails.
    EXPECT_EQ(std::to_string(ZEL_VERSION_MAJOR) + "." +
                  std::to_string(ZEL_VERSION_MINOR) + "." +
                  std::to_string(ZEL_VERSION_PATCH),
              zelVersionString());
}

} // namespace
