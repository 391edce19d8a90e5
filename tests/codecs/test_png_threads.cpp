// PNG writes and reads from many threads at once, half of the streams
// damaged, as images and as thumbnails: every result, and every message,
// is what the same call gives on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zel.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kThreads = 8;
constexpr int kRounds = 40;
constexpr int kStreams = 16;

// An image of its own for each stream: sizes, colour counts (so bit
// depths), interlace and transparency differ.
zelImagePtr makeImage(int n) {
    const int w = 23 + n * 5;
    const int h = 17 + n * 3;
    zelImagePtr im = zelImageCreate(w, h);
    // For n = 0 to 15 this gives 2 to 187 colours, so the modulo in the pixel loop keeps each
    // pixel on an allocated slot. Streams 0, 11 and 1 get 2, 9 and 39 colours: 1, 4 and 8 bits.
    const int colors = 2 + (n * 37) % 200;
    for (int i = 0; i < colors; i++)
        zelImageColorAllocate(im, (i * 53 + n) % 256, (i * 29) % 256, (255 - i * 7) % 256);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            zelImageSetPixel(im, x, y, (x * (n + 1) + y * 7 + x * y / 3) % colors);
    zelImageInterlace(im, n % 3 == 0);
    // True for n = 1, 5, 9 and 13. The slot is never 0 there (19 for n = 1), so the writer has to
    // renumber pixels to bring it to index 0.
    if (n % 4 == 1)
        zelImageColorTransparent(im, colors / 2);
    return im;
}

Bytes pngOf(zelImagePtr im) {
    int size = 0;
    auto *data = static_cast<unsigned char *>(zelImagePngPtr(im, &size));
    Bytes bytes;
    // A failed write comes back as an empty vector, which the test asserts against.
    if (data != nullptr)
        bytes.assign(data, data + size);
    zelFree(data);
    return bytes;
}

// A thumbnail read, which resamples the rows as they are decoded.
const zelQuantizeOptions kThumbnail = {16, 0, 9};

zelImagePtr readBytes(const Bytes &bytes, bool thumbnail = false) {
    // The context gets its own copy in a zelMalloc block, so a read cannot touch the shared
    // stream.
    void *block = zelMalloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    zelImagePtr im =
        thumbnail ? zelImageCreateFromPngCtxEx(ctx, &kThumbnail) : zelImageCreateFromPngCtx(ctx);
    ctx->freeCtx(ctx);
    return im;
}

// Messages are gathered per thread: the handler runs on the failing
// call's own thread.
thread_local std::string threadMessages;

void gather(int kind, const char *message, void *) {
    threadMessages += kind == zelMessageError ? "E:" : "W:";
    threadMessages += message;
}

// The image is a plain pointer with no destructor: whoever receives an Outcome must destroy it.
struct Outcome {
    zelImagePtr im = nullptr;
    std::string messages;
};

Outcome readGathering(const Bytes &bytes, bool thumbnail = false) {
    // Cleared first, so that messages of an earlier call on this thread do not leak into this
    // outcome.
    threadMessages.clear();
    Outcome o;
    o.im = readBytes(bytes, thumbnail);
    o.messages = threadMessages;
    return o;
}

bool sameImage(zelImagePtr a, zelImagePtr b) {
    // Two failed reads count as equal; a failed and a successful one do not.
    if (a == nullptr || b == nullptr)
        return a == b;
    if (zelImageCompare(a, b) != 0)
        return false;
    // Free flags are compared as true or false, and colours only for slots in use, so leftovers in
    // free slots do not matter.
    for (int i = 0; i < zelPaletteSize; i++)
        if ((a->slotFree[i] != 0) != (b->slotFree[i] != 0) ||
            (!a->slotFree[i] && (a->red[i] != b->red[i] || a->green[i] != b->green[i] ||
                                 a->blue[i] != b->blue[i])))
            return false;
    return true;
}

TEST(PngThreads, DamagedAndWholeStreamsAtOnce) {
    zelSetMessageHandler(gather, nullptr);
    std::vector<zelImagePtr> images;
    std::vector<Bytes> written;
    std::vector<Bytes> streams;
    std::vector<Outcome> expected;
    std::vector<Outcome> expectedThumbnail;
    for (int n = 0; n < kStreams; n++) {
        images.push_back(makeImage(n));
        written.push_back(pngOf(images.back()));
        ASSERT_FALSE(written.back().empty());
        Bytes stream = written.back();
        // Every other stream has one byte flipped, somewhere past the
        // signature (header, palette, data or end).
        if (n % 2 == 1) {
            // The offset stays within 8 to size - 1: with 1008 bytes and n = 1, 8 + 7919 % 1000 =
            // 927.
            const std::size_t at = 8 + (static_cast<std::size_t>(n) * 7919) % (stream.size() - 8);
            stream[at] ^= static_cast<unsigned char>(1u << (n % 8));
        }
        streams.push_back(stream);
        expected.push_back(readGathering(stream));
        expectedThumbnail.push_back(readGathering(stream, true));
        if (n % 2 == 0) {
            zelImagePtr whole = readBytes(written.back());
            EXPECT_NE(whole, nullptr);
            EXPECT_TRUE(sameImage(expected.back().im, whole));
            zelImageDestroy(whole);
        }
    }
    // A flipped bit need not make a read fail, but at least one must, or no failing read would run
    // among the threads.
    int damagedFailures = 0;
    for (int n = 1; n < kStreams; n += 2)
        damagedFailures += expected[static_cast<std::size_t>(n)].im == nullptr;
    EXPECT_GT(damagedFailures, 0);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is copied because the loop changes it; the rest is shared by reference and outlives
        // the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; round++) {
                // Thread 3 in round 2 takes stream 17 % 16 = 1. Forty rounds bring each thread to
                // every stream at least twice, and different threads to the same image.
                const auto n = static_cast<std::size_t>((t * 5 + round) % kStreams);
                if (pngOf(images[n]) != written[n])
                    mismatches++;
                // Since 16 is even, n has the parity of t + round: even threads read damaged
                // streams as thumbnails and whole ones as images, odd threads the reverse. Both
                // kinds of thread are needed to cover all four cases.
                const bool thumbnail = round % 2 == 1;
                const Outcome o = readGathering(streams[n], thumbnail);
                const Outcome &want = thumbnail ? expectedThumbnail[n] : expected[n];
                if (!sameImage(o.im, want.im) || o.messages != want.messages)
                    mismatches++;
                zelImageDestroy(o.im);
            }
        });
    }
    // The join comes before the handler is removed and the shared images are destroyed, as running
    // threads use both.
    for (std::thread &th : threads)
        th.join();
    zelSetMessageHandler(nullptr, nullptr);
    EXPECT_EQ(mismatches.load(), 0);

    for (std::size_t n = 0; n < images.size(); n++) {
        zelImageDestroy(images[n]);
        zelImageDestroy(expected[n].im);
        zelImageDestroy(expectedThumbnail[n].im);
    }
}

} // namespace
