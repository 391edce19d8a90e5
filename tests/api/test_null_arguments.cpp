// Every public call survives a null image, a null context and a null result
// or size pointer: it does nothing and returns its failure value. The table
// has one row per call declared in zel.h; a call added to the header without
// a row here fails the second test by name.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zel.h"

namespace {

// Pairs the name of a call with a check that runs it on null or otherwise unusable arguments. The
// first test runs check; the second uses only name and compares it as text with the identifiers
// found in zel.h, so it has to match the declaration letter for letter. A check returns void, so
// it may use the ASSERT macros as well as EXPECT; a failed ASSERT then ends that one check and the
// loop goes on to the next row.
struct Row {
    const char *name;
    std::function<void()> check;
};

// A small image with two colours, its pixel (1, 1) set to 1.
struct Fixture {
    // The member initialiser runs before the constructor body, so the image exists by the time
    // colours are allocated in it. White is allocated first and black second, so index 1 is black;
    // rows rely on colorCount being 2 and on pixel (1, 1) reading 1.
    zelImagePtr im = zelImageCreate(4, 3);
    Fixture() {
        zelImageColorAllocate(im, 255, 255, 255);
        zelImageColorAllocate(im, 0, 0, 0);
        zelImageSetPixel(im, 1, 1, 1);
    }
    // Runs when a check returns, also when an ASSERT leaves it early, so the rows that use a
    // Fixture never destroy its image themselves.
    ~Fixture() { zelImageDestroy(im); }
    // A copy would hold the same image pointer, and the two destructors would destroy one image
    // twice.
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
};

// A memory context holding bytes, to check that nothing was consumed.
zelIOCtx *contextOf(const std::string &bytes) {
    zelIOCtx *ctx = zelNewDynamicCtx(0, nullptr);
    zelPutBuf(bytes.data(), static_cast<int>(bytes.size()), ctx);
    // Writing leaves the position behind the last byte, at 4 for "abcd". Going back to 0 means the
    // bytes are there to be read, and a later zelTell of 0 shows that a call read none of them.
    zelSeek(ctx, 0);
    // The caller owns the context and has to release it through ctx->freeCtx.
    return ctx;
}

// Three points, matching the count of 3 that the polygon rows pass with it.
const zelPoint kTriangle[] = {{0, 0}, {3, 0}, {0, 2}};
// One glyph of 2 by 2 takes 1 * 2 * 2 = 4 bytes. If the sizes in kFont grow, this array has to
// grow with them. The rows cast the const away from kFont because the text calls take a plain
// zelBitmapFont pointer.
const char kGlyphs[] = {1, 1, 1, 1};
const zelBitmapFont kFont = {1, 'a', 2, 2, kGlyphs};
// Text of 16-bit characters ends with a 0 element, like a C string.
const unsigned short kText16[] = {'a', 0};

// These three stand in as callbacks for the cache rows. They are usable functions, so when
// zelCacheCreate is given a null in one callback position, that null is the only reason left for
// it to fail.
int refuseAll(void *, void *) { return 0; }
void *fetchNothing(const char **, void *) { return nullptr; }
void releaseNothing(void *) {}

// A null image where the call takes one; every other argument is usable,
// so that only the null decides the outcome.
std::vector<Row> rows() {
    // The table outlives this function, so the lambdas capture the two nulls by value with [=]; a
    // capture by reference would dangle once rows() has returned. Both are typed variables, which
    // lets a row read as "none" or "noCtx" where a bare nullptr would not say which argument is
    // meant.
    const zelImagePtr none = nullptr;
    zelIOCtx *const noCtx = nullptr;
    return {
        {"zelVersionNumber", [] { EXPECT_EQ(zelVersionNumber(), ZEL_VERSION_NUMBER); }},
        {"zelVersionString", [] { EXPECT_STREQ(zelVersionString(), ZEL_VERSION_STRING); }},
        {"zelSetMessageHandler",
         [] {
             // Null is the default, whose own handler comes back.
             const zelMessageHandler previous = zelSetMessageHandler(nullptr, nullptr);
             // This row depends on the handler the test installs before its loop. Setting null
             // hands back that handler as previous; putting previous back hands back the default
             // one, which is neither null nor equal to previous. Run without an installed handler,
             // previous would itself be the default and the last check would fail. The second call
             // also restores the silent handler for the rows that follow.
             const zelMessageHandler original = zelSetMessageHandler(previous, nullptr);
             EXPECT_NE(original, nullptr);
             EXPECT_NE(original, previous);
         }},
        {"zelSetThreadMessageHandler",
         [] {
             // The first call shows that this thread had no handler of its own, the second that
             // setting null leaves it without one.
             EXPECT_EQ(zelSetThreadMessageHandler(nullptr, nullptr), nullptr);
             EXPECT_EQ(zelSetThreadMessageHandler(nullptr, nullptr), nullptr);
         }},
        {"zelImageCreate", [] { EXPECT_EQ(zelImageCreate(INT_MAX, INT_MAX), nullptr); }},
        {"zelImageCreateRGBA", [] { EXPECT_EQ(zelImageCreateRGBA(INT_MAX, INT_MAX), nullptr); }},
        {"zelImageIsRGBA", [=] { EXPECT_EQ(zelImageIsRGBA(none), 0); }},
        {"zelImageDestroy", [=] { zelImageDestroy(none); }},
        {"zelImageColorAllocate", [=] { EXPECT_EQ(zelImageColorAllocate(none, 1, 2, 3), -1); }},
        {"zelImageColorDeallocate", [=] { zelImageColorDeallocate(none, 0); }},
        {"zelImageColorExact", [=] { EXPECT_EQ(zelImageColorExact(none, 1, 2, 3), -1); }},
        {"zelImageColorClosest", [=] { EXPECT_EQ(zelImageColorClosest(none, 1, 2, 3), -1); }},
        {"zelImageColorResolve", [=] { EXPECT_EQ(zelImageColorResolve(none, 1, 2, 3), -1); }},
        {"zelImageColorTransparent", [=] { zelImageColorTransparent(none, 0); }},
        {"zelImageInterlace", [=] { zelImageInterlace(none, 1); }},
        {"zelImageSetBlending", [=] { zelImageSetBlending(none, zelBlendReplace); }},
        {"zelImageSetPixel",
         [=] {
             zelImageSetPixel(none, 0, 0, 1);
             // Special colours draw from what is set on the image, such as its style, so they are
             // tried on the null image in addition to a plain index.
             zelImageSetPixel(none, 0, 0, zelColorStyled);
             zelImageSetPixel(none, 0, 0, zelColorAntiAliased);
         }},
        {"zelImageGetPixel", [=] { EXPECT_EQ(zelImageGetPixel(none, 0, 0), 0); }},
        {"zelImageBoundsSafe", [=] { EXPECT_EQ(zelImageBoundsSafe(none, 0, 0), 0); }},
        {"zelImageSetStyle",
         [=] {
             const int style[] = {1, 0};
             zelImageSetStyle(none, style, 2);
         }},
        {"zelImageSetBrush",
         [=] {
             // A null is tried on both sides. As the image to change it has nothing to set the
             // brush on; as the brush it leaves the fixture with none, which the field shows
             // directly.
             Fixture f;
             zelImageSetBrush(none, f.im);
             zelImageSetBrush(f.im, none);
             EXPECT_EQ(f.im->brush, nullptr);
         }},
        {"zelImageSetTile",
         [=] {
             // Same pair of calls as for the brush, with the tile field showing that the fixture
             // still has no tile.
             Fixture f;
             zelImageSetTile(none, f.im);
             zelImageSetTile(f.im, none);
             EXPECT_EQ(f.im->tile, nullptr);
         }},
        {"zelImageSetThickness", [=] { zelImageSetThickness(none, 3); }},
        {"zelImageSetAntiAliased", [=] { zelImageSetAntiAliased(none, 1); }},
        {"zelImageLine",
         [=] {
             zelImageLine(none, 0, 0, 3, 3, 1);
             zelImageLine(none, 0, 0, 3, 3, zelColorAntiAliased);
         }},
        {"zelImageDashedLine", [=] { zelImageDashedLine(none, 0, 0, 3, 3, 1); }},
        {"zelImageRectangle", [=] { zelImageRectangle(none, 0, 0, 3, 3, 1); }},
        {"zelImageFilledRectangle", [=] { zelImageFilledRectangle(none, 0, 0, 3, 3, 1); }},
        {"zelImagePolygon", [=] { zelImagePolygon(none, kTriangle, 3, 1); }},
        {"zelImageFilledPolygon",
         [=] {
             zelImageFilledPolygon(none, kTriangle, 3, 1);
             zelImageFilledPolygon(none, kTriangle, 3, zelColorAntiAliased);
         }},
        {"zelCompareInt",
         [] {
             // The arguments here are valid pointers to extreme values. A comparison written as a
             // - b would compute INT_MIN - 1, which overflows and on common machines wraps to
             // INT_MAX, a positive result that puts the smallest int last. The check demands a
             // negative result.
             const int a = INT_MIN, b = 1;
             EXPECT_LT(zelCompareInt(&a, &b), 0);
         }},
        {"zelImageArc", [=] { zelImageArc(none, 2, 2, 4, 4, 0, 360, 1); }},
        {"zelImageFilledEllipse", [=] { zelImageFilledEllipse(none, 2, 2, 4, 4, 1); }},
        {"zelImageEllipse", [=] { zelImageEllipse(none, 2, 2, 4, 4, 1); }},
        {"zelImageFilledArc",
         [=] {
             zelImageFilledArc(none, 2, 2, 4, 4, 0, 90, 1, zelArcPie);
             // The arc style is a set of flags, so a combined value is tried next to a single one.
             zelImageFilledArc(none, 2, 2, 4, 4, 0, 90, 1, zelArcChord | zelArcNoFill);
         }},
        {"zelImageRoundedRectangle", [=] { zelImageRoundedRectangle(none, 0, 0, 3, 3, 1, 1); }},
        {"zelImageFilledRoundedRectangle",
         [=] { zelImageFilledRoundedRectangle(none, 0, 0, 3, 3, 1, 1); }},
        {"zelImageFillToBorder", [=] { zelImageFillToBorder(none, 1, 1, 0, 1); }},
        {"zelImageFill", [=] { zelImageFill(none, 1, 1, 1); }},
        {"zelImageColorClosestHWB",
         [=] { EXPECT_EQ(zelImageColorClosestHWB(none, 1, 2, 3), -1); }},
        {"zelImagePaletteCopy",
         [=] {
             // With a null on either side no palette may be copied: the fixture keeps its two
             // colours, and its black pixel still has index 1, so it was not remapped either.
             Fixture f;
             zelImagePaletteCopy(none, f.im);
             zelImagePaletteCopy(f.im, none);
             EXPECT_EQ(f.im->colorCount, 2);
             EXPECT_EQ(zelImageGetPixel(f.im, 1, 1), 1);
         }},
        // The copies: a null source or destination leaves the other alone.
        {"zelImageCopy",
         [=] {
             // The fixture is the source in the first call and the destination in the second. The
             // 2 by 2 rectangle at (0, 0) covers pixel (1, 1), the only one the fixture sets, so a
             // write to that rectangle in the second call could show up there.
             Fixture f;
             zelImageCopy(none, f.im, 0, 0, 0, 0, 2, 2);
             zelImageCopy(f.im, none, 0, 0, 0, 0, 2, 2);
             EXPECT_EQ(zelImageGetPixel(f.im, 1, 1), 1);
         }},
        {"zelImageCopyMerge",
         [=] {
             Fixture f;
             zelImageCopyMerge(none, f.im, 0, 0, 0, 0, 2, 2, 50);
             // The last argument is the merge percentage. At 50 the call would have to mix both
             // images, so neither side can be skipped as irrelevant.
             zelImageCopyMerge(f.im, none, 0, 0, 0, 0, 2, 2, 50);
             EXPECT_EQ(zelImageGetPixel(f.im, 1, 1), 1);
         }},
        {"zelImageCopyMergeGray",
         [=] {
             Fixture f;
             zelImageCopyMergeGray(none, f.im, 0, 0, 0, 0, 2, 2, 50);
             zelImageCopyMergeGray(f.im, none, 0, 0, 0, 0, 2, 2, 50);
             EXPECT_EQ(zelImageGetPixel(f.im, 1, 1), 1);
         }},
        {"zelImageCopyResized",
         [=] {
             Fixture f;
             // The destination size of 4 by 4 differs from the source size of 2 by 2, so a real
             // stretch is asked for, and the covered area still includes pixel (1, 1).
             zelImageCopyResized(none, f.im, 0, 0, 0, 0, 4, 4, 2, 2);
             zelImageCopyResized(f.im, none, 0, 0, 0, 0, 4, 4, 2, 2);
             EXPECT_EQ(zelImageGetPixel(f.im, 1, 1), 1);
         }},
        {"zelImageScale", [=] { EXPECT_EQ(zelImageScale(none, 2, 2, nullptr), nullptr); }},
        {"zelImageScaleFilter",
         [=] { EXPECT_EQ(zelImageScaleFilter(none, 2, 2, zelFilterBox, nullptr), nullptr); }},
        {"zelImageToRGBA", [=] { EXPECT_EQ(zelImageToRGBA(none), nullptr); }},
        {"zelImageToPalette", [=] { EXPECT_EQ(zelImageToPalette(none, nullptr), nullptr); }},
        {"zelImageCompare",
         [=] {
             Fixture f;
             // Two nulls count as equal and give 0. One null against an image gives zelDiffImage,
             // whichever side it is on.
             EXPECT_EQ(zelImageCompare(none, none), 0);
             EXPECT_EQ(zelImageCompare(f.im, none), zelDiffImage);
             EXPECT_EQ(zelImageCompare(none, f.im), zelDiffImage);
         }},
        {"zelImageChar", [=] { zelImageChar(none, const_cast<zelBitmapFont *>(&kFont), 0, 0, 'a', 1); }},
        {"zelImageCharUp",
         [=] { zelImageCharUp(none, const_cast<zelBitmapFont *>(&kFont), 0, 1, 'a', 1); }},
        {"zelImageString",
         [=] { zelImageString(none, const_cast<zelBitmapFont *>(&kFont), 0, 0, "aa", 1); }},
        {"zelImageStringUp",
         [=] { zelImageStringUp(none, const_cast<zelBitmapFont *>(&kFont), 0, 1, "aa", 1); }},
        {"zelImageString16",
         [=] { zelImageString16(none, const_cast<zelBitmapFont *>(&kFont), 0, 0, kText16, 1); }},
        {"zelImageStringUp16",
         [=] {
             zelImageStringUp16(none, const_cast<zelBitmapFont *>(&kFont), 0, 1, kText16, 1);
         }},
        {"strlen16", [] { EXPECT_EQ(strlen16(nullptr), 0); }},
        // The context helpers.
        {"zelPutC", [=] { zelPutC('a', noCtx); }},
        {"Putchar", [=] { Putchar('a', noCtx); }},
        {"zelPutWord", [=] { zelPutWord(1, noCtx); }},
        {"zelPutInt", [=] { zelPutInt(1, noCtx); }},
        {"Putword", [=] { Putword(1, noCtx); }},
        {"zelGetC", [=] { EXPECT_EQ(zelGetC(noCtx), -1); }},
        // A null result pointer reads nothing: the context stays where it was.
        {"zelGetByte",
         [=] {
             // The 7 is a marker: with a null context the call has to return 0 and leave the
             // result variable as it was. The second half turns the null around, with a context
             // that has bytes to read, so running out of data cannot be the cause of the failure.
             int result = 7;
             EXPECT_EQ(zelGetByte(&result, noCtx), 0);
             EXPECT_EQ(result, 7);
             zelIOCtx *ctx = contextOf("abcd");
             EXPECT_EQ(zelGetByte(nullptr, ctx), 0);
             // The position shows that the call refused before reading. Had it read first and then
             // found nowhere to store the value, the position would no longer be 0.
             EXPECT_EQ(zelTell(ctx), 0);
             ctx->freeCtx(ctx);
         }},
        {"zelGetWord",
         [=] {
             int result = 7;
             EXPECT_EQ(zelGetWord(&result, noCtx), 0);
             EXPECT_EQ(result, 7);
             // Built fresh in each row, so the position starts at 0 whatever the earlier rows did.
             zelIOCtx *ctx = contextOf("abcd");
             EXPECT_EQ(zelGetWord(nullptr, ctx), 0);
             EXPECT_EQ(zelTell(ctx), 0);
             ctx->freeCtx(ctx);
         }},
        {"zelGetInt",
         [=] {
             // Same pattern as zelGetByte and zelGetWord: the marker 7 survives a null context,
             // and the position survives a null result pointer.
             int result = 7;
             EXPECT_EQ(zelGetInt(&result, noCtx), 0);
             EXPECT_EQ(result, 7);
             zelIOCtx *ctx = contextOf("abcd");
             EXPECT_EQ(zelGetInt(nullptr, ctx), 0);
             EXPECT_EQ(zelTell(ctx), 0);
             ctx->freeCtx(ctx);
         }},
        {"zelPutBuf", [=] { EXPECT_EQ(zelPutBuf("ab", 2, noCtx), -1); }},
        {"zelGetBuf",
         [=] {
             // Left uninitialised on purpose of the check: the call fails, and nothing reads the
             // buffer afterwards.
             char buf[2];
             EXPECT_EQ(zelGetBuf(buf, 2, noCtx), -1);
         }},
        {"zelSeek", [=] { EXPECT_EQ(zelSeek(noCtx, 0), 0); }},
        {"zelTell", [=] { EXPECT_EQ(zelTell(noCtx), -1); }},
        {"zelNewFileCtx", [] { EXPECT_EQ(zelNewFileCtx(nullptr), nullptr); }},
        {"zelNewDynamicCtx", [] { EXPECT_EQ(zelNewDynamicCtx(-1, nullptr), nullptr); }},
        // Without a size nothing is taken; a context of another kind holds
        // no bytes to take.
        {"zelDPExtractData",
         [=] {
             // Starts at 5 so that the 0 expected on failure has to be written by the call. The
             // same value is set again before the file context is tried.
             int size = 5;
             EXPECT_EQ(zelDPExtractData(noCtx, &size), nullptr);
             EXPECT_EQ(size, 0);
             zelIOCtx *ctx = contextOf("abcd");
             // The null size comes before the successful call. Had it taken the bytes and lost
             // them, the next call could not report size 4.
             EXPECT_EQ(zelDPExtractData(ctx, nullptr), nullptr);
             void *data = zelDPExtractData(ctx, &size);
             EXPECT_EQ(size, 4);
             EXPECT_NE(data, nullptr);
             // The extracted block belongs to the caller and is released with zelFree. The context
             // is still freed separately afterwards.
             zelFree(data);
             ctx->freeCtx(ctx);
             std::FILE *file = std::tmpfile();
             // Stops this check when no temporary file can be made, since the lines below need
             // one. It leaves only the lambda.
             ASSERT_NE(file, nullptr);
             zelIOCtx *fileCtx = zelNewFileCtx(file);
             size = 5;
             EXPECT_EQ(zelDPExtractData(fileCtx, &size), nullptr);
             EXPECT_EQ(size, 0);
             // Freed before the file is closed, because the context was made on that file. The
             // fclose that follows shows that the row still counts the file as its own.
             fileCtx->freeCtx(fileCtx);
             std::fclose(file);
         }},
        // The codecs: null image, context, file or size.
        {"zelImagePngCtx",
         [=] {
             Fixture f;
             zelIOCtx *ctx = zelNewDynamicCtx(0, nullptr);
             zelImagePngCtx(none, ctx);
             // The call is not checked through a return value here; an untouched position of 0
             // shows that nothing was written for a null image.
             EXPECT_EQ(zelTell(ctx), 0);
             ctx->freeCtx(ctx);
             zelImagePngCtx(f.im, noCtx);
         }},
        {"zelImagePng",
         [=] {
             Fixture f;
             zelImagePng(f.im, nullptr);
             // The stream is valid and only the image is null. Any bytes written by mistake would
             // land in the test output.
             zelImagePng(none, stdout);
         }},
        {"zelImagePngPtr",
         [=] {
             Fixture f;
             // As in the zelDPExtractData row, 5 has to turn into 0 on failure, so a caller never
             // sees a stale length beside a null block. Without a size pointer the call gives no
             // block at all, as the caller could not tell its length.
             int size = 5;
             EXPECT_EQ(zelImagePngPtr(none, &size), nullptr);
             EXPECT_EQ(size, 0);
             EXPECT_EQ(zelImagePngPtr(f.im, nullptr), nullptr);
         }},
        {"zelImagePngCtxEx",
         [=] {
             Fixture f;
             zelIOCtx *ctx = zelNewDynamicCtx(0, nullptr);
             // The context is usable, so the null image alone decides. The -1 that is passed in
             // and the -1 that is expected back are unrelated.
             EXPECT_EQ(zelImagePngCtxEx(none, ctx, -1), -1);
             ctx->freeCtx(ctx);
             EXPECT_EQ(zelImagePngCtxEx(f.im, noCtx, -1), -1);
         }},
        {"zelImagePngEx",
         [=] {
             Fixture f;
             EXPECT_EQ(zelImagePngEx(f.im, nullptr, -1), -1);
             EXPECT_EQ(zelImagePngEx(none, stdout, -1), -1);
         }},
        {"zelImagePngPtrEx",
         [=] {
             Fixture f;
             int size = 5;
             // The null image has to clear size here too, as in zelImagePngPtr.
             EXPECT_EQ(zelImagePngPtrEx(none, &size, 9), nullptr);
             EXPECT_EQ(size, 0);
             EXPECT_EQ(zelImagePngPtrEx(f.im, nullptr, 9), nullptr);
         }},
        {"zelImageCreateFromPngCtx", [=] { EXPECT_EQ(zelImageCreateFromPngCtx(noCtx), nullptr); }},
        {"zelImageCreateFromPng", [] { EXPECT_EQ(zelImageCreateFromPng(nullptr), nullptr); }},
        {"zelImageCreateFromPngCtxEx",
         [=] { EXPECT_EQ(zelImageCreateFromPngCtxEx(noCtx, nullptr), nullptr); }},
        {"zelImageCreateFromPngPtr", [] { EXPECT_EQ(zelImageCreateFromPngPtr(4, nullptr), nullptr); }},
        {"zelImageCreateFromPngPtrEx",
         [] { EXPECT_EQ(zelImageCreateFromPngPtrEx(4, nullptr, nullptr), nullptr); }},
        {"zelImageCreateFromJpegCtx",
         [=] { EXPECT_EQ(zelImageCreateFromJpegCtx(noCtx, nullptr), nullptr); }},
        {"zelImageCreateFromJpeg", [] { EXPECT_EQ(zelImageCreateFromJpeg(nullptr, nullptr), nullptr); }},
        {"zelImageCreateFromJpegPtr",
         [] { EXPECT_EQ(zelImageCreateFromJpegPtr(4, nullptr, nullptr), nullptr); }},
        {"zelImageJpegCtx",
         [=] {
             Fixture f;
             // An empty context, so the position of 0 checked below means that no header or other
             // bytes were written before the null image was noticed.
             zelIOCtx *ctx = zelNewDynamicCtx(0, nullptr);
             EXPECT_EQ(zelImageJpegCtx(none, ctx, 80), -1);
             EXPECT_EQ(zelTell(ctx), 0);
             ctx->freeCtx(ctx);
             EXPECT_EQ(zelImageJpegCtx(f.im, noCtx, 80), -1);
         }},
        {"zelImageJpeg",
         [=] {
             Fixture f;
             EXPECT_EQ(zelImageJpeg(f.im, nullptr, 80), -1);
             // The null is now the image and the stream is valid, the reverse of the line before.
             EXPECT_EQ(zelImageJpeg(none, stdout, 80), -1);
         }},
        {"zelImageJpegPtr",
         [=] {
             Fixture f;
             int size = 5;
             EXPECT_EQ(zelImageJpegPtr(none, &size, 80), nullptr);
             EXPECT_EQ(size, 0);
             EXPECT_EQ(zelImageJpegPtr(f.im, nullptr, 80), nullptr);
         }},
        {"zelImageWebpCtx",
         [=] {
             Fixture f;
             zelIOCtx *ctx = zelNewDynamicCtx(0, nullptr);
             EXPECT_EQ(zelImageWebpCtx(none, ctx, 80), -1);
             // Checked before freeCtx, as the context cannot be asked for its position afterwards.
             EXPECT_EQ(zelTell(ctx), 0);
             ctx->freeCtx(ctx);
             EXPECT_EQ(zelImageWebpCtx(f.im, noCtx, 80), -1);
         }},
        {"zelImageWebp",
         [=] {
             Fixture f;
             EXPECT_EQ(zelImageWebp(f.im, nullptr, 80), -1);
             EXPECT_EQ(zelImageWebp(none, stdout, 80), -1);
         }},
        {"zelImageWebpPtr",
         [=] {
             Fixture f;
             // A marker that the failing call has to overwrite with 0.
             int size = 5;
             EXPECT_EQ(zelImageWebpPtr(none, &size, 80), nullptr);
             EXPECT_EQ(size, 0);
             EXPECT_EQ(zelImageWebpPtr(f.im, nullptr, 80), nullptr);
         }},
        {"zelImageCreateFromWebpCtx",
         [=] { EXPECT_EQ(zelImageCreateFromWebpCtx(noCtx, nullptr), nullptr); }},
        {"zelImageCreateFromWebp", [] { EXPECT_EQ(zelImageCreateFromWebp(nullptr, nullptr), nullptr); }},
        {"zelImageCreateFromWebpPtr",
         [] { EXPECT_EQ(zelImageCreateFromWebpPtr(4, nullptr, nullptr), nullptr); }},
        {"zelWebpWriterNew", [=] { EXPECT_EQ(zelWebpWriterNew(noCtx, 4, 3, 0, 80), nullptr); }},
        {"zelWebpWriterAdd",
         [=] {
             Fixture f;
             EXPECT_EQ(zelWebpWriterAdd(nullptr, f.im, 10), -1);
             zelIOCtx *ctx = zelNewDynamicCtx(0, nullptr);
             // Needs a live context, since zelWebpWriterNew gives null for a null one. The size 4
             // by 3 matches the fixture image.
             zelWebpWriter *w = zelWebpWriterNew(ctx, 4, 3, 0, 80);
             ASSERT_NE(w, nullptr);
             EXPECT_EQ(zelWebpWriterAdd(w, none, 10), -1);
             // No frame was accepted, so ending the writer reports failure, and the position shows
             // that no partial file was written. The context is freed only after the writer has
             // ended, because the writer was created on it.
             EXPECT_EQ(zelWebpWriterEnd(w), -1);
             EXPECT_EQ(zelTell(ctx), 0);
             ctx->freeCtx(ctx);
         }},
        {"zelWebpWriterEnd", [] { EXPECT_EQ(zelWebpWriterEnd(nullptr), -1); }},
        {"zelImageGifCtx",
         [=] {
             Fixture f;
             zelIOCtx *ctx = zelNewDynamicCtx(0, nullptr);
             EXPECT_EQ(zelImageGifCtx(none, ctx), -1);
             // A null image must not leave a started GIF behind in the context.
             EXPECT_EQ(zelTell(ctx), 0);
             ctx->freeCtx(ctx);
             EXPECT_EQ(zelImageGifCtx(f.im, noCtx), -1);
         }},
        {"zelImageGif",
         [=] {
             Fixture f;
             EXPECT_EQ(zelImageGif(f.im, nullptr), -1);
             EXPECT_EQ(zelImageGif(none, stdout), -1);
         }},
        {"zelImageGifPtr",
         [=] {
             Fixture f;
             int size = 5;
             EXPECT_EQ(zelImageGifPtr(none, &size), nullptr);
             EXPECT_EQ(size, 0);
             EXPECT_EQ(zelImageGifPtr(f.im, nullptr), nullptr);
         }},
        {"zelGifWriterNew", [=] { EXPECT_EQ(zelGifWriterNew(noCtx, 4, 3, 0), nullptr); }},
        {"zelGifWriterAdd",
         [=] {
             Fixture f;
             EXPECT_EQ(zelGifWriterAdd(nullptr, f.im, 10), -1);
             zelIOCtx *ctx = zelNewDynamicCtx(0, nullptr);
             zelGifWriter *w = zelGifWriterNew(ctx, 4, 3, 0);
             ASSERT_NE(w, nullptr);
             // The writer itself is good, so the null image alone makes this fail. Ending the
             // writer afterwards also gives -1, since no frame was added, and only then is the
             // context freed.
             EXPECT_EQ(zelGifWriterAdd(w, none, 10), -1);
             EXPECT_EQ(zelGifWriterEnd(w), -1);
             ctx->freeCtx(ctx);
         }},
        {"zelGifWriterEnd", [] { EXPECT_EQ(zelGifWriterEnd(nullptr), -1); }},
        {"zelImageCreateFromGifCtx", [=] { EXPECT_EQ(zelImageCreateFromGifCtx(noCtx), nullptr); }},
        {"zelImageCreateFromGif", [] { EXPECT_EQ(zelImageCreateFromGif(nullptr), nullptr); }},
        {"zelImageCreateFromGifPtr", [] { EXPECT_EQ(zelImageCreateFromGifPtr(4, nullptr), nullptr); }},
        {"zelGifReaderNew", [=] { EXPECT_EQ(zelGifReaderNew(noCtx), nullptr); }},
        {"zelGifReaderNext",
         [] {
             // Unlike the size of the encoders, which is cleared to 0, the delay stays as the
             // caller left it when there is no reader.
             int delay = 7;
             EXPECT_EQ(zelGifReaderNext(nullptr, &delay), nullptr);
             EXPECT_EQ(delay, 7);
         }},
        {"zelGifReaderFree", [] { zelGifReaderFree(nullptr); }},
        {"zelImageCreateFromXbm", [] { EXPECT_EQ(zelImageCreateFromXbm(nullptr), nullptr); }},
        {"zelSetPixelLimit",
         [] {
             // Each call returns the limit that was in force before it. Passing 0 therefore shows
             // its effect only in the second call, which gives back 268435456, or 16384 * 16384,
             // the limit that 0 selected. That second call also puts the earlier limit back for
             // later rows.
             const long long previous = zelSetPixelLimit(0);
             EXPECT_EQ(zelSetPixelLimit(previous), 268435456LL);
         }},
        {"zelCacheCreate",
         [] { EXPECT_EQ(zelCacheCreate(4, nullptr, fetchNothing, releaseNothing), nullptr); }},
        {"zelCacheGet",
         [] {
             int key = 0;
             EXPECT_EQ(zelCacheGet(nullptr, &key), nullptr);
         }},
        {"zelCacheDelete",
         [] {
             zelCacheDelete(nullptr);
             // Deletes a cache in which nothing was ever looked up, next to the plain null case
             // above.
             zelCacheDelete(zelCacheCreate(1, refuseAll, fetchNothing, releaseNothing));
         }},
        // The text calls measure with a null image; a null font or text is
        // refused with a message.
        {"zelImageStringTTF",
         [] {
             int brect[8] = {};
             // These text calls return null on success and a message on failure, so the
             // expectation is the reverse of most rows. The null font is what makes the call fail,
             // as a null image is allowed for measuring.
             EXPECT_NE(zelImageStringTTF(nullptr, brect, 1, nullptr, 12, 0, 0, 0, "a"), nullptr);
         }},
        {"zelFontCacheShutdown", [] { zelFontCacheShutdown(); }},
        {"zelImageStringFT",
         [] {
             int brect[8] = {};
             EXPECT_NE(zelImageStringFT(nullptr, brect, 1, nullptr, 12, 0, 0, 0, "a"), nullptr);
         }},
        {"zelImageStringFTEx",
         [] {
             int brect[8] = {};
             // The options pointer is null as well, but the font is still the argument that is
             // refused.
             EXPECT_NE(zelImageStringFTEx(nullptr, brect, 1, nullptr, 12, 0, 0, 0, "a", nullptr),
                       nullptr);
         }},
        {"zelFontRegister", [] { EXPECT_EQ(zelFontRegister("x", nullptr, 4), -1); }},
        {"zelFontUnregister", [] { EXPECT_EQ(zelFontUnregister(nullptr), -1); }},
        {"any2eucjp",
         [] {
             unsigned char dest[8];
             // The destination and its size are usable, and the source text is the null argument.
             EXPECT_EQ(any2eucjp(dest, nullptr, sizeof dest), -1);
         }},
        {"zelMalloc", [] { zelFree(zelMalloc(0)); }},
        {"zelCalloc", [] { EXPECT_EQ(zelCalloc(SIZE_MAX, 2), nullptr); }},
        {"zelRealloc",
         [] {
             // With a null block this has to act as an allocation of 8 bytes, as realloc does in
             // C.
             void *block = zelRealloc(nullptr, 8);
             EXPECT_NE(block, nullptr);
             zelFree(block);
         }},
        {"zelFree", [] { zelFree(nullptr); }},
        {"zel_strtok_r",
         [] {
             // An array and not a pointer to a literal, because a tokenizer of this kind may write
             // into its text, and writing to a literal is undefined.
             char text[] = "a b";
             EXPECT_EQ(zel_strtok_r(text, " ", nullptr), nullptr);
         }},
    };
}

// The calls zel.h declares: the name before the parenthesis of each
// ZEL_API declaration (tables, declared with a bracket, are not calls).
std::set<std::string> declaredCalls() {
    // The header is read from the source tree when the test runs, at a path relative to
    // ZEL_TEST_SOURCE_DIR. If it cannot be opened the text stays empty and so does the returned
    // set, which the caller checks for.
    std::ifstream in(std::string(ZEL_TEST_SOURCE_DIR) + "/../include/zel.h");
    std::stringstream text;
    text << in.rdbuf();
    std::string header;
    // Drops the lines whose first non-blank character is '#'. Otherwise a line that defines
    // ZEL_API could start a match that runs on into the text after it. The other lines keep their
    // line breaks, so a declaration spread over several lines still matches.
    for (std::string line; std::getline(text, line);)
        if (line.find_first_not_of(" \t") == std::string::npos ||
            line[line.find_first_not_of(" \t")] != '#')
            header += line + '\n';
    std::set<std::string> names;
    // For "ZEL_API int zelTell(" the match runs lazily from ZEL_API to the first identifier
    // followed by a parenthesis and captures zelTell. The excluded characters keep it within one
    // declaration: a ';' or brace ends it, and a '[' ends it for tables. The name must follow a
    // space or a star; one placed at the very start of its own line would not be found.
    const std::regex declaration(R"(ZEL_API[^;{}\[]*?[ *]([A-Za-z_]\w*)\s*\()");
    // The iterator refers to both header and declaration, so both have to stay alive as named
    // variables during the loop.
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

// Runs the rows in table order in one process, so a row that changes shared state, such as the
// message handler or the pixel limit, has to put it back before it returns.
TEST(NullArguments, EveryCallFailsCleanly) {
    // Messages (the text calls' own refusals) stay out of the test output.
    zelSetMessageHandler([](int, const char *, void *) {}, nullptr);
    for (const Row &row : rows()) {
        // Adds the row's name to a failure reported inside its check, where the expression alone
        // would often not tell which call it was.
        SCOPED_TRACE(row.name);
        row.check();
    }
    // Null brings back the default handler, so tests that run later in the same process report
    // their messages again.
    zelSetMessageHandler(nullptr, nullptr);
}

// Compares the table with the header in both directions and runs no check. A new declaration needs
// a row, and a row has to go when its declaration does.
TEST(NullArguments, EveryDeclaredCallHasARow) {
    const std::set<std::string> declared = declaredCalls();
    // An unreadable header gives an empty set. Stopping here reports that once, where going on
    // would report each row as undeclared.
    ASSERT_FALSE(declared.empty());
    std::set<std::string> listed;
    // insert gives false in second when the name is already there, so a row copied without
    // renaming it is caught.
    for (const Row &row : rows())
        EXPECT_TRUE(listed.insert(row.name).second) << "two rows for " << row.name;
    for (const std::string &name : declared)
        EXPECT_TRUE(listed.count(name)) << name << " is declared in zel.h but has no row here";
    for (const std::string &name : listed)
        EXPECT_TRUE(declared.count(name)) << name << " has a row but is not declared in zel.h";
}

} // namespace
