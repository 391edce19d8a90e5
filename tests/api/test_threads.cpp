// Many threads at once, each on images of its own: every result must be the
// one the same work gives on one thread (pixels, palette, rectangles), and
// threads that come and go must leave nothing behind. The sanitizer builds
// run these too (ThreadSanitizer for races, LeakSanitizer for leaks).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_fonts.h"
#include "zel.h"
#include "text/ttf.h"

namespace {

constexpr int kThreads = 8;

// Everything an image shows: size, pixels, palette, transparent index.
struct ImageState {
    bool present = false;
    int width = 0;
    int height = 0;
    int colorCount = 0;
    int transparent = 0;
    std::vector<unsigned char> pixels;
    std::vector<int> palette; // red, green, blue, free flag per slot
    bool operator==(const ImageState &) const = default;
};

ImageState stateOf(const zelImage *im) {
    ImageState s;
    if (!im)
        return s;
    s.present = true;
    s.width = im->width;
    s.height = im->height;
    s.colorCount = im->colorCount;
    s.transparent = im->transparent;
    for (int y = 0; y < im->height; ++y)
        s.pixels.insert(s.pixels.end(), im->pixels[y], im->pixels[y] + im->width);
    for (int i = 0; i < zelPaletteSize; ++i)
        s.palette.insert(s.palette.end(),
                         {im->red[i], im->green[i], im->blue[i], im->slotFree[i]});
    return s;
}

// The outcome of one job: up to two images, rectangles and messages.
struct Outcome {
    ImageState first;
    ImageState second;
    std::vector<int> numbers; // rectangles, conversion results
    std::string text;         // messages, converted bytes
    bool operator==(const Outcome &) const = default;
};

std::string messageOf(const char *message) { return message ? message : "(none)"; }

// ---- The jobs -------------------------------------------------------------

// Text in three fonts (two real ones and a Shift_JIS test font that goes
// through the Japanese converter), at several sizes and angles, blended and
// unblended, drawn and measured.
Outcome textJob(int j) {
    static const std::string sjisFont = testfonts::path("sjis.ttf");
    const char *fonts[] = {testfonts::dejavuSans, testfonts::liberationSerif,
                           sjisFont.c_str()};
    const double sizes[] = {9.0, 11.5, 14.0, 20.0};
    const double angles[] = {0.0, 0.35, -1.2, 3.0, 0.0};
    const char *font = fonts[j % 3];
    const double size = sizes[(j / 3) % 4];
    const double angle = angles[(j / 2) % 5];
    std::string text = j % 3 == 2 ? "AB\x82\xA0 F\x88\x9Fg" // Shift_JIS
                                  : "Label " + std::to_string(j) + " caf\xC3\xA9 &#8364;";
    if (j % 4 == 1)
        text += "\nsecond line";

    Outcome out;
    zelImagePtr im = zelImageCreate(220, 160);
    zelImageColorAllocate(im, 250, 250, 240);
    const int ink = zelImageColorAllocate(im, 20 + j % 50, 40, 90);
    zelImageFilledRectangle(im, 30, 20, 120, 90, zelImageColorAllocate(im, 200, 30, 30));
    const int foreground = j % 5 == 4 ? -ink : ink;
    std::array<int, 8> drawn{};
    std::array<int, 8> measured{};
    out.text = messageOf(zelImageStringTTF(im, drawn.data(), foreground, font, size,
                                           angle, 60, 100, text.c_str()));
    out.text += messageOf(zelImageStringTTF(nullptr, measured.data(), foreground, font,
                                            size, angle, 60, 100, text.c_str()));
    out.numbers.assign(drawn.begin(), drawn.end());
    out.numbers.insert(out.numbers.end(), measured.begin(), measured.end());
    out.first = stateOf(im);
    zelImageDestroy(im);

    unsigned char converted[1024];
    out.numbers.push_back(any2eucjp(
        converted, reinterpret_cast<const unsigned char *>(text.c_str()), sizeof converted));
    out.text.append(reinterpret_cast<const char *>(converted));
    return out;
}

// Shapes in every drawing mode, then copies, merges and a resize into a
// second image, and translucent outlines on an RGBA image.
Outcome drawJob(int j) {
    zelImagePtr im = zelImageCreate(96 + j % 7, 80);
    const int white = zelImageColorAllocate(im, 255, 255, 255);
    const int red = zelImageColorAllocate(im, 255, 0, j % 255);
    const int blue = zelImageColorAllocate(im, 0, j % 200, 255);
    zelImageLine(im, 0, j % 40, 95, 79 - j % 30, red);
    zelImageDashedLine(im, 5, 70, 90, 3 + j % 60, blue);
    zelImageRectangle(im, 3, 3, 40 + j % 20, 30, blue);
    const zelPoint points[] = {{10, 60}, {50 + j % 30, 10}, {90, 70}, {40, 45}};
    zelImageFilledPolygon(im, points, 4, red);
    zelImageArc(im, 48, 40, 60, 30 + j % 20, j % 360, 300, blue);
    zelImageFillToBorder(im, 48, 40, blue, red);
    const int style[] = {red, red, blue, zelColorTransparent, white};
    zelImageSetStyle(im, style, 5);
    zelImageLine(im, 0, 79, 95, 0, zelColorStyled);
    zelImagePtr brush = zelImageCreate(3, 2);
    zelImageColorAllocate(brush, 0, 128, 0);
    zelImageSetBrush(im, brush);
    zelImageLine(im, 10, 10, 80, 20 + j % 50, zelColorBrushed);
    zelImageFill(im, 1, 78, zelImageColorAllocate(im, 10, 200, 10));

    zelImagePtr copy = zelImageCreate(70, 60);
    zelImageColorAllocate(copy, 30, 30, 30);
    zelImageCopy(copy, im, 2, 3, j % 20, 5, 40, 30);
    zelImageCopyMerge(copy, im, 20, 20, 30, 10, 40, 35, 30 + j % 60);
    zelImageCopyMergeGray(copy, im, 0, 30, 5, 5, 30, 30, 50);
    zelImageCopyResized(copy, im, 35, 0, 0, 0, 35, 25, 96, 80);

    Outcome out;
    out.first = stateOf(im);
    out.second = stateOf(copy);
    out.numbers.push_back(zelImageCompare(im, copy));
    // Translucent outlines on an RGBA image, each pixel laid over once
    // through the call's own mask.
    zelImagePtr rgba = zelImageCreateRGBA(90, 70);
    zelImageSetThickness(rgba, 1 + j % 3);
    const int shade = zelRGBA(20, 90, j % 256, 120);
    zelImageRectangle(rgba, 2, 2, 60 + j % 20, 50, shade);
    zelImagePolygon(rgba, points, 4, shade);
    zelImageArc(rgba, 45, 35, 70, 40 + j % 20, j % 360, 1000, shade);
    zelImageFilledArc(rgba, 45, 35, 60, 50, 30, 200 + j % 100, shade, zelArcEdged);
    for (int y = 0; y < rgba->height; ++y)
        out.numbers.insert(out.numbers.end(), rgba->rgbaPixels[y],
                           rgba->rgbaPixels[y] + rgba->width);
    zelImageDestroy(rgba);
    zelImageDestroy(copy);
    zelImageDestroy(brush);
    zelImageDestroy(im);
    return out;
}

// An XBM text of a size and bit pattern set by j, cut short for some jobs.
Outcome xbmJob(int j) {
    const int width = 3 + j % 17;
    const int height = 2 + j % 9;
    std::string xbm = "#define t_width " + std::to_string(width) + "\n#define t_height " +
                      std::to_string(height) + "\nstatic char t_bits[] = {\n";
    const int bytes = (width + 7) / 8 * height;
    for (int i = 0; i < bytes; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", (i * 37 + j * 11) & 0xFF);
        xbm += hex;
    }
    xbm += "};\n";
    if (j % 4 == 3)
        xbm.resize(xbm.size() * 2 / 3);
    FILE *in = fmemopen(xbm.data(), xbm.size(), "r");
    zelImagePtr im = zelImageCreateFromXbm(in);
    std::fclose(in);
    Outcome out;
    out.first = stateOf(im);
    if (im)
        zelImageDestroy(im);
    return out;
}

// Whether b shows a's picture: same size and the same colour at every pixel.
bool samePicture(const zelImage *a, const zelImage *b) {
    if (a->width != b->width || a->height != b->height)
        return false;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x) {
            const int i = a->pixels[y][x];
            const int k = b->pixels[y][x];
            if (a->red[i] != b->red[k] || a->green[i] != b->green[k] ||
                a->blue[i] != b->blue[k])
                return false;
        }
    return true;
}

// Picture read back from an encoded stream: 1 the written picture, 0 none,
// -1 another picture (a silent wrong result).
int readBack(const zelImage *written, const zelImage *read) {
    if (!read)
        return 0;
    return samePicture(written, read) ? 1 : -1;
}

// A small drawn image written as PNG (and GIF) to memory and read back;
// for two jobs in three one byte of the stream is flipped first.
Outcome codecJob(int j) {
    zelImagePtr im = zelImageCreate(40 + j % 9, 30);
    zelImageColorAllocate(im, 255, 255, 255);
    const int a = zelImageColorAllocate(im, 200, 10, j % 256);
    const int b = zelImageColorAllocate(im, 0, 90, 160);
    zelImageFilledRectangle(im, 3, 4, 20 + j % 15, 25, a);
    zelImageLine(im, 0, 29, 39, j % 30, b);
    zelImageInterlace(im, j % 5 == 0);
    if (j % 7 == 0)
        zelImageColorTransparent(im, a);

    Outcome out;
    int size = 0;
    auto *png = static_cast<unsigned char *>(zelImagePngPtr(im, &size));
    int gifSize = 0;
    auto *gif = static_cast<unsigned char *>(zelImageGifPtr(im, &gifSize));
    out.numbers = {size, gifSize};
    if (png && size > 0) {
        if (j % 3 != 0)
            png[(j * 131) % size] ^= static_cast<unsigned char>(1 << (j % 8));
        FILE *in = fmemopen(png, static_cast<size_t>(size), "rb");
        zelImagePtr read = zelImageCreateFromPng(in);
        std::fclose(in);
        out.numbers.push_back(readBack(im, read));
        out.first = stateOf(read);
        if (read)
            zelImageDestroy(read);
    }
    if (gif && gifSize > 0) {
        if (j % 3 != 0)
            gif[(j * 61) % gifSize] ^= static_cast<unsigned char>(1 << (j % 8));
        zelImagePtr read = zelImageCreateFromGifPtr(gifSize, gif);
        out.second = stateOf(read);
        if (read)
            zelImageDestroy(read);
    }
    zelFree(png);
    zelFree(gif);
    zelImageDestroy(im);
    return out;
}

Outcome runJob(int j) {
    switch (j % 6) {
    case 0:
    case 3:
        return textJob(j / 3);
    case 1:
        return drawJob(j);
    case 2:
    case 5:
        return codecJob(j);
    default:
        return xbmJob(j);
    }
}

// Counts the messages of damaged streams instead of printing them.
std::atomic<long> messagesSeen{0};
void countMessage(int, const char *, void *) { ++messagesSeen; }

// Runs every job on this thread, then the same jobs spread over kThreads
// threads for several rounds; returns the jobs whose results differed.
std::vector<int> mismatchesUnderThreads(int jobs, int rounds,
                                        const std::function<Outcome(int)> &job) {
    std::vector<Outcome> expected;
    for (int j = 0; j < jobs; ++j)
        expected.push_back(job(j));
    std::mutex lock;
    std::vector<int> wrong;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r)
                for (int j = (t + r) % kThreads; j < jobs; j += kThreads)
                    if (!(job(j) == expected[j])) {
                        std::lock_guard<std::mutex> guard(lock);
                        wrong.push_back(j);
                    }
        });
    }
    for (std::thread &t : threads)
        t.join();
    return wrong;
}

// ---- Tests ----------------------------------------------------------------

// Two threads setting 200 short labels each used to corrupt the shared
// caches and never finish. A watchdog ends the process if they hang again.
TEST(Threads, TwoThreadsOfLabelsFinish) {
    auto labels = [](int id, std::vector<ImageState> &out) {
        for (int i = 0; i < 200; ++i) {
            zelImagePtr im = zelImageCreate(120, 30);
            zelImageColorAllocate(im, 255, 255, 255);
            const int black = zelImageColorAllocate(im, 0, 0, 0);
            const std::string label = "Label " + std::to_string(id * 1000 + i);
            int rect[8];
            zelImageStringTTF(im, rect, black, testfonts::dejavuSans, 12 + i % 5, 0.0, 4, 22,
                              label.c_str());
            out.push_back(stateOf(im));
            zelImageDestroy(im);
        }
    };
    std::vector<ImageState> alone[2];
    labels(1, alone[0]);
    labels(2, alone[1]);

    std::mutex lock;
    std::condition_variable finished;
    int running = 2;
    std::vector<ImageState> together[2];
    std::vector<std::thread> threads;
    for (int id = 1; id <= 2; ++id)
        threads.emplace_back([&, id] {
            labels(id, together[id - 1]);
            std::lock_guard<std::mutex> guard(lock);
            --running;
            finished.notify_all();
        });
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!finished.wait_for(guard, std::chrono::seconds(120), [&] { return running == 0; })) {
            std::fprintf(stderr, "two threads of labels did not finish\n");
            std::_Exit(1);
        }
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_TRUE(together[0] == alone[0]);
    EXPECT_TRUE(together[1] == alone[1]);
}

// Text in three fonts, drawing and copies, PNG and GIF written and read back
// (damaged streams among them), XBM read: eight threads at once give what
// one thread gives.
// In a fresh process eight threads make the first text calls at once: the
// engine starts once for all of them, and each draws what one thread draws.
TEST(Threads, FirstTextCallsAtOnce) {
    std::vector<Outcome> seen(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            seen[t] = textJob(t);
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t].text.substr(0, 12), "(none)(none)") << t;
        EXPECT_TRUE(seen[t] == textJob(t)) << t;
    }
}

TEST(Threads, MixedWorkGivesTheOneThreadResults) {
    zelSetMessageHandler(countMessage, nullptr);
    const std::vector<int> wrong = mismatchesUnderThreads(120, 3, runJob);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " results differ, first job " << wrong[0];
    EXPECT_GT(messagesSeen.load(), 0); // the damaged streams were reported
    zelSetMessageHandler(nullptr, nullptr);
}

// A PNG stream comes back as the picture written, or, damaged, as nothing.
TEST(Threads, DamagedPngStreamsGiveNullOrTheImage) {
    zelSetMessageHandler(countMessage, nullptr);
    int intact = 0;
    int refused = 0;
    for (int j = 0; j < 60; ++j) {
        const Outcome out = codecJob(j);
        ASSERT_EQ(out.numbers.size(), 3u);
        EXPECT_NE(out.numbers[2], -1) << "job " << j;
        if (j % 3 == 0) {
            EXPECT_EQ(out.numbers[2], 1) << "job " << j;
        }
        intact += out.numbers[2] == 1;
        refused += out.numbers[2] == 0;
    }
    EXPECT_GT(refused, 0);
    // The undamaged third, and any whose flipped bit missed what is read.
    EXPECT_GE(intact, 20);
    zelSetMessageHandler(nullptr, nullptr);
}

// Threads that start, draw text and end release their caches as they end.
TEST(Threads, ThreadsThatComeAndGoKeepNothing) {
    const Outcome expected = textJob(7);
    const long threadsBefore = zel::detail::ttfThreadsWithCaches();
    const long fontsBefore = zel::detail::ttfCachedFonts();
    for (int round = 0; round < 6; ++round) {
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                textJob(t + round);
                if (!(textJob(7) == expected))
                    ++wrong;
            });
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(zel::detail::ttfThreadsWithCaches(), threadsBefore);
        EXPECT_EQ(zel::detail::ttfCachedFonts(), fontsBefore);
    }
}

TEST(Threads, ShutdownWithNothingStartedIsHarmless) {
    zelFontCacheShutdown();
    zelFontCacheShutdown();
    EXPECT_EQ(zel::detail::ttfCachedFonts(), 0);
    int rect[8];
    EXPECT_EQ(zelImageStringTTF(nullptr, rect, 1, testfonts::dejavuSans, 12.0, 0.0, 0, 20, "ok"),
              nullptr);
}

// Shutdown empties the caches of idle threads too; their next calls start
// afresh and draw what they drew before.
TEST(Threads, ShutdownReleasesEveryThreadsCaches) {
    std::mutex lock;
    std::condition_variable changed;
    int drawnOnce = 0;
    bool shutDown = false;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            const Outcome before = textJob(t * 3);
            {
                std::unique_lock<std::mutex> guard(lock);
                ++drawnOnce;
                changed.notify_all();
                changed.wait(guard, [&] { return shutDown; });
            }
            if (!(textJob(t * 3) == before))
                ++wrong;
        });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return drawnOnce == 3; });
    }
    EXPECT_GE(zel::detail::ttfCachedFonts(), 3);
    zelFontCacheShutdown();
    EXPECT_EQ(zel::detail::ttfCachedFonts(), 0);
    {
        std::lock_guard<std::mutex> guard(lock);
        shutDown = true;
        changed.notify_all();
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A shutdown while other threads draw waits for their calls; the calls after
// it start afresh.
TEST(Threads, ShutdownWhileOthersDraw) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<Outcome> expected;
    for (int j = 0; j < 6; ++j)
        expected.push_back(textJob(j));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; !stop.load() || n < 6; ++n)
                if (!(textJob((t + n) % 6) == expected[(t + n) % 6]))
                    ++wrong;
        });
    for (int i = 0; i < 10; ++i) {
        zelFontCacheShutdown();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The pixel limit changes for the calls that start after it, whatever other
// threads are reading at the time: a reader sees the image whole or refused.
TEST(Threads, PixelLimitIsSharedSafely) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    const ImageState whole = xbmJob(4).first; // 7 x 6
    ASSERT_TRUE(whole.present);
    std::thread reader([&] {
        while (!stop.load()) {
            const ImageState seen = xbmJob(4).first;
            if (seen.present && !(seen == whole))
                ++wrong;
        }
    });
    for (int i = 0; i < 200; ++i)
        zelSetPixelLimit(i % 2 ? 0 : 16);
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(zelSetPixelLimit(16), 268435456LL);
    EXPECT_FALSE(xbmJob(4).first.present);
    zelSetPixelLimit(0);
    EXPECT_TRUE(xbmJob(4).first == whole);
}

} // namespace

// Messages of one request: each thread's handler, with its own user pointer,
// receives exactly the messages of the calls on its thread, while a thread
// without one (or back to none) uses the process-wide handler.
struct Received {
    std::mutex lock;
    std::vector<std::string> texts;
};

void receive(int, const char *text, void *user) {
    auto *r = static_cast<Received *>(user);
    const std::lock_guard<std::mutex> hold(r->lock);
    r->texts.emplace_back(text);
}

void receiveElsewhere(int, const char *, void *) {}

// A PNG cut short: reading it gives libpng's error and the reader's own.
std::vector<unsigned char> cutPng() {
    zelImagePtr im = zelImageCreate(16, 16);
    zelImageColorAllocate(im, 1, 2, 3);
    int size = 0;
    auto *png = static_cast<unsigned char *>(zelImagePngPtr(im, &size));
    zelImageDestroy(im);
    std::vector<unsigned char> bytes(png, png + size / 2);
    zelFree(png);
    return bytes;
}

bool readPng(const std::vector<unsigned char> &bytes) {
    void *block = zelMalloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    zelImagePtr im = zelImageCreateFromPngCtx(ctx);
    ctx->freeCtx(ctx);
    zelImageDestroy(im);
    return im != nullptr;
}

TEST(Threads, EachThreadsMessagesReachItsOwnHandler) {
    const std::vector<unsigned char> bytes = cutPng();
    Received once;
    EXPECT_EQ(zelSetThreadMessageHandler(receive, &once), nullptr);
    EXPECT_FALSE(readPng(bytes));
    EXPECT_EQ(zelSetThreadMessageHandler(nullptr, nullptr), receive);
    ASSERT_FALSE(once.texts.empty());

    Received processWide;
    zelSetMessageHandler(receive, &processWide);
    std::array<Received, kThreads> own;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Set, replaced (the previous comes back), read, then back to
            // the process-wide handler for a second read.
            wrong += zelSetThreadMessageHandler(receiveElsewhere, nullptr) != nullptr;
            wrong += zelSetThreadMessageHandler(receive, &own[t]) != receiveElsewhere;
            for (int i = 0; i < 3; ++i)
                wrong += readPng(bytes);
            wrong += zelSetThreadMessageHandler(nullptr, &own[t]) != receive;
            wrong += zelSetThreadMessageHandler(nullptr, nullptr) != nullptr;
            wrong += readPng(bytes);
        });
    for (std::thread &t : threads)
        t.join();
    zelSetMessageHandler(nullptr, nullptr);
    EXPECT_EQ(wrong.load(), 0);
    std::vector<std::string> thrice;
    for (int i = 0; i < 3; ++i)
        thrice.insert(thrice.end(), once.texts.begin(), once.texts.end());
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(own[t].texts, thrice) << "thread " << t;
    EXPECT_EQ(processWide.texts.size(), kThreads * once.texts.size());
}
