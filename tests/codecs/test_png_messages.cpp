// Messages of the PNG codecs reach the handler set with zelSetMessageHandler,
// with their kind, on the thread of the failing call; a null handler puts
// standard error back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "png_util.h"
#include "zel.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Caught {
    std::vector<std::pair<int, std::string>> messages;
};

void catchMessage(int kind, const char *message, void *user) {
    static_cast<Caught *>(user)->messages.emplace_back(kind, message);
}

void otherHandler(int, const char *, void *) {}

zelImagePtr readBytes(const Bytes &bytes) {
    void *block = zelMalloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    zelIOCtx *ctx = zelNewDynamicCtx(static_cast<int>(bytes.size()), block);
    zelImagePtr im = zelImageCreateFromPngCtx(ctx);
    ctx->freeCtx(ctx);
    return im;
}

// A small RGBA image: reading it warns that alpha is dropped.
Bytes rgbaPng() {
    pngutil::PngData png = pngutil::makePng(5, 3, pngutil::kRgbAlpha, 8);
    for (auto &s : png.samples)
        s = 200;
    return pngutil::encodePng(png);
}

// Cut inside its image data: libpng stops with a read error.
Bytes truncatedPng() {
    Bytes bytes = rgbaPng();
    bytes.resize(bytes.size() - 20);
    return bytes;
}

const char kAlpha[] = "zel-png warning: alpha channel not supported\n";
const char kFatal[] = "zel-png:  fatal libpng error: Read Error\n";
const char kSetjmp[] = "zel-png error: setjmp returns error condition\n";

TEST(Messages, HandlerReceivesEveryMessageWithItsKind) {
    Caught caught;
    testing::internal::CaptureStderr();
    zelSetMessageHandler(catchMessage, &caught);
    EXPECT_EQ(readBytes(truncatedPng()), nullptr);
    zelImagePtr im = readBytes(rgbaPng());
    zelSetMessageHandler(nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(im, nullptr);
    zelImageDestroy(im);

    const std::vector<std::pair<int, std::string>> expected = {
        {zelMessageWarning, kAlpha},
        {zelMessageError, kFatal},
        {zelMessageError, kSetjmp},
        {zelMessageWarning, kAlpha},
    };
    EXPECT_EQ(caught.messages, expected);
}

TEST(Messages, NullRestoresTheDefaultAndPreviousIsReturned) {
    Caught caught;
    const zelMessageHandler original = zelSetMessageHandler(catchMessage, &caught);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(zelSetMessageHandler(otherHandler, nullptr), catchMessage);
    EXPECT_EQ(zelSetMessageHandler(nullptr, &caught), otherHandler);
    // Back to the default: the exact text on standard error, nothing caught.
    testing::internal::CaptureStderr();
    EXPECT_EQ(readBytes(truncatedPng()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(kAlpha) + kFatal + kSetjmp);
    EXPECT_TRUE(caught.messages.empty());
    // The default's own handler, handed back, is the default again.
    EXPECT_EQ(zelSetMessageHandler(original, nullptr), original);
    testing::internal::CaptureStderr();
    zelImagePtr im = readBytes(rgbaPng());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kAlpha);
    zelImageDestroy(im);
}

// libpng's own warnings come through the handler too, in libpng's words.
TEST(Messages, LibpngWarningsReachTheHandler) {
    pngutil::PngData png = pngutil::makePng(4, 4, pngutil::kPalette, 8);
    png.palette = {{1, 2, 3}, {4, 5, 6}};
    Bytes bytes = pngutil::encodePng(png);
    // A tRNS chunk longer than the palette: libpng warns and ignores it.
    const Bytes trns = {0, 0, 0, 3, 't', 'R', 'N', 'S', 0, 0, 0, 0, 0, 0, 0};
    const long idat = pngutil::findChunk(bytes, "IDAT");
    ASSERT_GT(idat, 0);
    bytes.insert(bytes.begin() + idat, trns.begin(), trns.end());
    pngutil::fixChunkCrc(bytes, idat);

    Caught caught;
    zelSetMessageHandler(catchMessage, &caught);
    zelImagePtr im = readBytes(bytes);
    zelSetMessageHandler(nullptr, nullptr);
    ASSERT_NE(im, nullptr);
    zelImageDestroy(im);
    ASSERT_FALSE(caught.messages.empty());
    for (const auto &[kind, text] : caught.messages) {
        EXPECT_EQ(kind, zelMessageWarning);
        EXPECT_EQ(text.rfind("libpng warning: ", 0), 0u) << text;
        EXPECT_EQ(text.back(), '\n');
    }
}

} // namespace
