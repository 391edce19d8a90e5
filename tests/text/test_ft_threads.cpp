// zelImageStringFT from many threads, each on images of its own: the same
// pixels, palette and rectangle as on one thread, with registration and
// zelFontCacheShutdown going on meanwhile. The ThreadSanitizer build runs
// these.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_fonts.h"
#include "text/ft.h"
#include "zel.h"

namespace {

// All that one drawing leaves behind. The defaulted comparison covers every member, so a single
// differing pixel, palette entry, corner or message makes two results unequal.
struct Result {
    std::vector<unsigned char> pixels;
    std::vector<int> palette;
    std::array<int, 8> rect{};
    std::string message;
    bool operator==(const Result &) const = default;
};

const char *const kTexts[] = {
    "Hello. Qyjpqg,",
    "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 123 abc",
    // The Devanagari comes from the font fontconfig finds for it.
    ("Abc \xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\nffi &eacute; "
     "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87"),
};

// Draws case j on an image of its own, so threads share nothing here but the library's state. The
// inputs follow from j alone: j = 7 gives the registered font, size 14, angle -1.3, colour -1 and
// the second text. Jobs 0 to 17 pair each of the nine size and angle combinations with both font
// lists.
Result job(int j) {
    const std::string fonts = std::string(j % 2 ? "shared sans" : testfonts::dejavuSans) +
                              ";/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf";
    const double sizes[] = {9.0, 14.0, 23.0};
    const double angles[] = {0.0, 0.4, -1.3};
    Result r;
    zelImagePtr im = zelImageCreate(260, 160);
    zelImageColorAllocate(im, 255, 255, 255);
    zelImageColorAllocate(im, 0, 0, 80);
    const char *message = zelImageStringFT(im, r.rect.data(), (j % 4 == 3) ? -1 : 1,
                                           fonts.c_str(), sizes[j % 3], angles[(j / 3) % 3],
                                           40, 100, kTexts[j % 3]);
    r.message = message ? message : "";
    for (int y = 0; y < im->height; ++y)
        r.pixels.insert(r.pixels.end(), im->pixels[y], im->pixels[y] + im->width);
    for (int i = 0; i < im->colorCount; ++i)
        r.palette.insert(r.palette.end(), {im->red[i], im->green[i], im->blue[i]});
    zelImageDestroy(im);
    return r;
}

class FtThreads : public testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(testfonts::dejavuSans, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        // Odd jobs name this font, so it must be registered before they run. The bytes are a
        // member and so outlive the unregistration in TearDown.
        ASSERT_EQ(zelFontRegister("shared sans", bytes_.data(), bytes_.size()), 0);
    }
    void TearDown() override { zelFontUnregister("shared sans"); }
    std::vector<char> bytes_;
};

TEST_F(FtThreads, ManyThreadsGiveTheOneThreadResults) {
    constexpr int kJobs = 18;
    std::vector<Result> expected;
    for (int j = 0; j < kJobs; ++j)
        expected.push_back(job(j));
    // Two failed drawings would also compare equal, so the first job has to have succeeded.
    ASSERT_EQ(expected[0].message, "");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // Starting at t puts the threads on different jobs at the same moment: thread 2 runs 2
            // to 17, then 0 and 1.
            for (int n = 0; n < kJobs; ++n)
                if (!(job((t + n) % kJobs) == expected[(t + n) % kJobs]))
                    ++wrong;
            // Registering from this thread while the others draw.
            const std::string name = "copy " + std::to_string(t);
            // The name is unique to the thread, so the registrations don't collide with each
            // other.
            if (zelFontRegister(name.c_str(), bytes_.data(), bytes_.size()) != 0 ||
                zelFontUnregister(name.c_str()) != 0)
                ++wrong;
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FtThreads, ShutdownReleasesEveryThreadsFontsAndWaitsForCalls) {
    std::vector<Result> expected;
    for (int j = 0; j < 6; ++j)
        expected.push_back(job(j));
    EXPECT_GT(zel::detail::ftCachedFonts(), 0);
    zelFontCacheShutdown();
    EXPECT_EQ(zel::detail::ftCachedFonts(), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Even if stop is set early, each thread finishes six rounds and so compares every
            // expected result once.
            for (int n = 0; !stop.load() || n < 6; ++n)
                if (!(job((t + n) % 6) == expected[(t + n) % 6]))
                    ++wrong;
        });
    for (int i = 0; i < 10; ++i) {
        zelFontCacheShutdown();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Has to come before the joins, since the workers loop until they see it.
    stop = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Threads that ended took their caches with them.
    zelFontCacheShutdown();
    job(0);
    // Job 0 lists two font files, and with the other threads joined and the cache emptied just
    // before, the count is this thread's alone.
    EXPECT_EQ(zel::detail::ftCachedFonts(), 2);
}

} // namespace
