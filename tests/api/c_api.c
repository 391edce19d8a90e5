/* The public header used from plain C99: creates an image, works its palette
 * and pixels, uses a memory I/O context, writes PNG to memory and reads it
 * back, tokenizes a string and checks the version calls. Reports every mismatch and exits nonzero if there was one. */
#include <stdio.h>
#include <string.h>

#include "zel.h"

/* Runs five independent groups of checks from main, each building and freeing its own objects, so
   a group can be moved or dropped without touching the others. What they share is this counter,
   which CHECK raises and main turns into the exit status. Within a group the order does matter,
   because later checks rely on the palette entries, pixels or stream position that earlier lines
   left behind. */
static int failures = 0;

/* A failed check is counted and execution goes on, so a pointer or index tested here still needs
   its own if before it is used. The do/while wrapper makes the macro a single statement, which
   lets it stand as the body of an if without braces. */
#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                    #cond);                                                  \
            failures++;                                                      \
        }                                                                    \
    } while (0)

static void checkImage(void) {
    zelImagePtr im = zelImageCreate(8, 4);
    zelImagePtr brush;
    int white, black, red;
    const int style[3] = {1, 0, zelColorTransparent};
    int x;

    CHECK(im != NULL);
    if (im == NULL)
        return;
    CHECK(im->width == 8 && im->height == 4 && im->colorCount == 0);
    CHECK(im->transparent == -1);

    white = zelImageColorResolve(im, 255, 255, 255);
    black = zelImageColorAllocate(im, 0, 0, 0);
    CHECK(white == 0 && black == 1);
    CHECK(zelImageColorExact(im, 0, 0, 0) == black);
    CHECK(zelImageColorClosest(im, 10, 10, 10) == black);
    CHECK(zelImageColorResolve(im, 255, 255, 255) == white);
    red = zelImageColorAllocate(im, 255, 0, 0);
    CHECK(red == 2 && im->colorCount == 3);
    /* Freeing entry 2 hides its colour from exact lookup and leaves the slot open, so the blue
       allocated next gets index 2 again instead of 3. */
    zelImageColorDeallocate(im, red);
    CHECK(zelImageColorExact(im, 255, 0, 0) == -1);
    CHECK(zelImageColorAllocate(im, 0, 0, 255) == red);

    zelImageSetPixel(im, 3, 2, black);
    CHECK(zelImageGetPixel(im, 3, 2) == black);
    CHECK(im->pixels[2][3] == black);
    /* Column 8 is one past the last column of an image 8 wide: the write must be dropped and the
       read must give 0. */
    zelImageSetPixel(im, 8, 0, black);
    CHECK(zelImageGetPixel(im, 8, 0) == 0);
    CHECK(zelImageBoundsSafe(im, 7, 3) == 1);
    CHECK(zelImageBoundsSafe(im, -1, 0) == 0);
    /* A pixel keeps the low eight bits of the colour: 300 - 256 = 44. */
    zelImageSetPixel(im, 0, 0, 300);
    CHECK(zelImageGetPixel(im, 0, 0) == 44);

    zelImageColorTransparent(im, white);
    zelImageInterlace(im, 1);
    CHECK(im->transparent == white && im->interlace == 1);

    /* A style continues from one run to the next. */
    zelImageSetStyle(im, style, 3);
    /* Four pixels run through three style entries: 1, 0, transparent, then 1 again. The
       transparent entry leaves pixel 2 at its initial 0, and the index ends at 4 mod 3 = 1. */
    for (x = 0; x < 4; x++)
        zelImageSetPixel(im, x, 3, zelColorStyled);
    CHECK(im->pixels[3][0] == 1 && im->pixels[3][1] == 0 &&
          im->pixels[3][2] == 0 && im->pixels[3][3] == 1);
    CHECK(im->styleIndex == 1);

    /* A 1 x 1 brush brings its colour into the palette. */
    brush = zelImageCreate(1, 1);
    CHECK(brush != NULL);
    if (brush != NULL) {
        CHECK(zelImageColorAllocate(brush, 0, 255, 0) == 0);
        zelImageSetBrush(im, brush);
        /* White, black and the blue in the reused slot make three entries; the brush's green is
           the fourth. */
        CHECK(im->colorCount == 4);
        zelImageSetPixel(im, 5, 1, zelColorBrushed);
        CHECK(zelImageGetPixel(im, 5, 1) == zelImageColorExact(im, 0, 255, 0));
    }
    /* Setting a brush does not hand it over, so the image and the brush are destroyed separately. */
    zelImageDestroy(im);
    zelImageDestroy(brush);
}

static void checkTokenizer(void) {
    /* An array, not a pointer to a literal, because tokenizing in the manner of strtok_r writes
       terminators into the text. */
    char text[] = ",alpha,,beta;gamma";
    char *cursor = NULL;
    char *token;

    token = zel_strtok_r(text, ",;", &cursor);
    CHECK(token != NULL && strcmp(token, "alpha") == 0);
    token = zel_strtok_r(NULL, ",;", &cursor);
    CHECK(token != NULL && strcmp(token, "beta") == 0);
    token = zel_strtok_r(NULL, ",;", &cursor);
    CHECK(token != NULL && strcmp(token, "gamma") == 0);
    CHECK(zel_strtok_r(NULL, ",;", &cursor) == NULL);
    /* The text has 18 characters and sizeof counts 19, so the exhausted cursor rests on the
       terminating zero. */
    CHECK(cursor == text + sizeof text - 1);
}

/* RGBA images and packed colours from C. */
static void checkRgba(void) {
    zelImagePtr im = zelImageCreateRGBA(3, 2);
    CHECK(im != NULL);
    if (im == NULL)
        return;
    CHECK(zelImageIsRGBA(im) == 1 && im->pixels == NULL);
    CHECK(zelImageGetPixel(im, 0, 0) == zelRGBA(0, 0, 0, 0));
    CHECK(zelRGB(0x12, 0x34, 0x56) == 0x123456);
    CHECK(zelColorAlpha(zelRGBA(1, 2, 3, 77)) == 77 && zelColorRed(zelRGBA(1, 2, 3, 77)) == 1);
    CHECK(zelImageColorAllocate(im, 1, 2, 3) == zelRGB(1, 2, 3));
    zelImageSetBlending(im, zelBlendReplace);
    zelImageSetPixel(im, 2, 1, zelRGBA(10, 20, 30, 40));
    CHECK(zelImageGetPixel(im, 2, 1) == zelRGBA(10, 20, 30, 40));
    CHECK(im->rgbaPixels[1][2] == (uint32_t)zelRGBA(10, 20, 30, 40));
    zelImageDestroy(im);
}

static void checkMemoryContext(void) {
    zelIOCtx *ctx = zelNewDynamicCtx(16, NULL);
    unsigned char *bytes;
    int size = -1;
    int word = 0;

    CHECK(ctx != NULL);
    if (ctx == NULL)
        return;
    /* The word goes out high byte first, as 0x12 then 0x34; with the three letters that puts the
       position at 5. */
    zelPutWord(0x1234, ctx);
    CHECK(zelPutBuf("xyz", 3, ctx) == 3);
    CHECK(zelTell(ctx) == 5);
    CHECK(zelSeek(ctx, 0) == 1);
    CHECK(zelGetWord(&word, ctx) == 1 && word == 0x1234);
    CHECK(zelGetC(ctx) == 'x');
    /* Reading has left the position at 3, yet the size must be 5: it reflects what was written,
       not where the stream stands. */
    bytes = (unsigned char *)zelDPExtractData(ctx, &size);
    CHECK(bytes != NULL && size == 5);
    if (bytes != NULL && size == 5)
        CHECK(bytes[0] == 0x12 && bytes[1] == 0x34 && bytes[4] == 'z');
    /* The extracted block now belongs to the caller, so freeing the context does not replace the
       zelFree. */
    ctx->freeCtx(ctx);
    zelFree(bytes);
}

/* PNG to memory and back keeps every pixel's colour and the transparent
 * colour. */
static void checkPngRoundTrip(void) {
    zelImagePtr im = zelImageCreate(5, 3);
    zelImagePtr back = NULL;
    zelIOCtx *in;
    void *png;
    int size = 0;
    int x, y;

    CHECK(im != NULL);
    if (im == NULL)
        return;
    zelImageColorAllocate(im, 255, 255, 255);
    zelImageColorAllocate(im, 200, 10, 30);
    zelImageColorAllocate(im, 0, 0, 0);
    for (y = 0; y < 3; y++)
        for (x = 0; x < 5; x++)
            zelImageSetPixel(im, x, y, (x + y) % 3);
    zelImageColorTransparent(im, 1);

    png = zelImagePngPtr(im, &size);
    CHECK(png != NULL && size > 8);
    if (png != NULL) {
        CHECK(memcmp(png, "\x89PNG\r\n\x1a\n", 8) == 0);
        in = zelNewDynamicCtx(size, png); /* adopts the block */
        CHECK(in != NULL);
        if (in != NULL) {
            back = zelImageCreateFromPngCtx(in);
            in->freeCtx(in);
        } else {
            /* No context took the block over, so it must be released here; on the other branch
               freeCtx does that. */
            zelFree(png);
        }
    }
    CHECK(back != NULL);
    if (back != NULL) {
        /* The writer may renumber the palette (the transparent colour goes
         * first), so the pixels are compared by colour. */
        CHECK((zelImageCompare(im, back) &
               (zelDiffImage | zelDiffPixels | zelDiffColorCount)) == 0);
        CHECK(back->width == 5 && back->height == 3);
        /* Looked up through the palette that was read back, since the index itself may have
           changed. */
        CHECK(back->red[zelImageGetPixel(back, 1, 0)] == 200);
        CHECK(back->transparent >= 0 && back->transparent < 256);
        /* Repeats the range test because CHECK does not stop, and the value indexes the palette
           arrays below. */
        if (back->transparent >= 0 && back->transparent < 256)
            CHECK(back->red[back->transparent] == 200 &&
                  back->blue[back->transparent] == 30);
        zelImageDestroy(back);
    }
    zelImageDestroy(im);
}

static void checkHelpers(void) {
    char version[32];
    unsigned char *block = (unsigned char *)zelCalloc(4, 4);
    CHECK(block != NULL);
    /* Byte 15 is the last of the 4 * 4 zeroed bytes. */
    if (block != NULL)
        CHECK(block[15] == 0);
    zelFree(block);

    CHECK(zelVersionNumber() == ZEL_VERSION_NUMBER);
    CHECK(strcmp(zelVersionString(), ZEL_VERSION_STRING) == 0);
    /* Ties the three numeric macros to the version string, so changing one without the other
       fails. */
    snprintf(version, sizeof version, "%d.%d.%d", ZEL_VERSION_MAJOR,
             ZEL_VERSION_MINOR, ZEL_VERSION_PATCH);
    CHECK(strcmp(version, zelVersionString()) == 0);
    CHECK(zelPaletteSize == 256);
}

int main(void) {
    checkImage();
    checkRgba();
    checkTokenizer();
    checkMemoryContext();
    checkPngRoundTrip();
    checkHelpers();
    if (failures != 0)
        fprintf(stderr, "%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
