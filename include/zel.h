/*
 * zel.h - palette and RGBA image graphics library: the one public header.
 *
 * Valid C99 and C++. Every public record, constant and function of the
 * library is declared here, grouped by family.
 *
 * Glossary
 *   palette slot    One of the 256 entries of an image's palette (red, green,
 *                   blue and a free flag). A pixel is a byte naming a slot.
 *   colorCount      The used range of the palette: slots 0..colorCount-1 have
 *                   been handed out (some may have been given back since).
 *                   Lookups examine only these slots.
 *   special colour  A negative drawing colour (zelColorStyled .. zelColorTiled)
 *                   that draws through the image's line style, brush or tile
 *                   instead of one palette slot.
 *   26.6            TrueType fixed point: an integer counting 1/64 pixel, with
 *                   y growing upward.
 *   pen             The current position along a TrueType text's baseline.
 *   text origin     The image pixel where a TrueType text's first baseline
 *                   starts (the x, y arguments of zelImageStringTTF).
 *   RGBA image      The second kind of image (zelImageCreateRGBA): every
 *                   pixel is a packed colour with alpha, and a drawing
 *                   colour is such a colour (zelRGB, zelRGBA) instead of a
 *                   palette slot. The special colours keep their meaning.
 *   packed colour   An int 0xTTRRGGBB: red, green and blue in the low 24
 *                   bits and the transparency 255 - alpha in the top byte,
 *                   so an opaque colour is its 0xRRGGBB literal.
 *
 * Null arguments: a call given a null image (or I/O context, or result or
 * size pointer) does nothing and returns its failure value (-1, 0, null);
 * the text calls, whose null image means "measure", are the exception.
 *
 * Threads (both kinds alike): any call may run at the same time as any
 * other on a different image, I/O context, cache, GIF reader or writer and
 * file. One image must
 * not be changed by two threads at once. Calls that only read an image may
 * run on one image from many threads while nobody changes it: pixel and
 * palette reads (zelImageGetPixel, zelImageBoundsSafe, zelImageColorExact,
 * zelImageColorClosest, zelImageColorClosestHWB), the source of the copies,
 * merges, zelImageCopyResized, zelImageScale and zelImagePaletteCopy, both
 * images of zelImageCompare, writing PNG or GIF, brushes and tiles while
 * in use, and the TrueType text calls with a null image. Their caches are
 * kept per thread and released when the thread ends; zelSetPixelLimit is
 * atomic and applies to calls that start after it. Messages go to the
 * calling thread's handler (zelSetThreadMessageHandler), else to the
 * process's, on the thread of the call they are about.
 */
#ifndef ZEL_H
#define ZEL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* ---- Version ----------------------------------------------------------- */

#define ZEL_VERSION_MAJOR 0
#define ZEL_VERSION_MINOR 1
#define ZEL_VERSION_PATCH 0
#define ZEL_VERSION_STRING "0.1.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for compile-time comparisons. */
#define ZEL_VERSION_NUMBER \
    (ZEL_VERSION_MAJOR * 10000 + ZEL_VERSION_MINOR * 100 + ZEL_VERSION_PATCH)

#if defined(_WIN32)
#define ZEL_API
#elif defined(__GNUC__)
#define ZEL_API __attribute__((visibility("default")))
#else
#define ZEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants --------------------------------------------------------- */

/* Number of palette slots of every image. */
#define zelPaletteSize 256

/* Special drawing colours. */
#define zelColorStyled (-2)
#define zelColorBrushed (-3)
#define zelColorStyledBrushed (-4)
#define zelColorTiled (-5)
/* Only meaningful as a style entry: leave the pixel untouched. */
#define zelColorTransparent (-6)
/* Draws edges in the colour of zelImageSetAntiAliased, each pixel blended
 * with what it holds by the share of its area the shape covers. */
#define zelColorAntiAliased (-7)

/* Styles of zelImageFilledArc, combinable: pie slice or chord, outline only,
 * straight edges drawn too. */
#define zelArcPie 0
#define zelArcChord 1
#define zelArcNoFill 2
#define zelArcEdged 4

/* Pixels in one dash or one gap of a dashed line. */
#define zelDashLength 4

/* Packed colours of RGBA images, components taken modulo 256. zelRGB is
 * opaque (exactly 0xRRGGBB); zelRGBA takes alpha a, 255 opaque, and gives
 * the one transparent black zelRGBA(0, 0, 0, 0) for every colour of alpha
 * 0, so that no colour is one of the (fully transparent) special colours. */
#define zelRGB(r, g, b)                                                       \
    ((int)((((unsigned)(r) & 0xFFu) << 16) | (((unsigned)(g) & 0xFFu) << 8) | \
           ((unsigned)(b) & 0xFFu)))
#define zelRGBA(r, g, b, a)                                                   \
    ((int)(((unsigned)(a) & 0xFFu) == 0u                                      \
               ? 0xFF000000u                                                  \
               : ((255u - ((unsigned)(a) & 0xFFu)) << 24) |                   \
                     (unsigned)zelRGB(r, g, b)))
/* The components of a packed colour, 0..255 each. */
#define zelColorRed(c) ((int)(((unsigned)(c) >> 16) & 0xFFu))
#define zelColorGreen(c) ((int)(((unsigned)(c) >> 8) & 0xFFu))
#define zelColorBlue(c) ((int)((unsigned)(c) & 0xFFu))
#define zelColorAlpha(c) ((int)(255u - ((unsigned)(c) >> 24)))

/* Blending modes of RGBA images (zelImageSetBlending): lay the colour over
 * the pixel by its alpha (the default), or store it as it is. */
#define zelBlendOver 0
#define zelBlendReplace 1

/* Flags returned by zelImageCompare. */
#define zelDiffImage 1
#define zelDiffColorCount 2
#define zelDiffPixels 4
#define zelDiffWidth 8
#define zelDiffHeight 16
#define zelDiffTransparent 32
#define zelDiffInterlace 128

/* ---- Records ----------------------------------------------------------- */

/* An image of either kind. Fields may be read directly; see the README.
 * An RGBA image has pixels null, an empty palette and its pixels in
 * rgbaPixels; the fields from isRGBA on were added after the first release
 * and every earlier one keeps its place. */
typedef struct zelImageStruct {
    unsigned char **pixels; /* height rows of width palette indices */
    int width;
    int height;
    int colorCount; /* used range of the palette, 0..256 */
    int red[zelPaletteSize];
    int green[zelPaletteSize];
    int blue[zelPaletteSize];
    int slotFree[zelPaletteSize]; /* nonzero: slot free */
    int transparent;              /* transparent index, -1 for none */
    int *polyScratch;             /* filled-polygon intersection buffer */
    int polyScratchSize;
    struct zelImageStruct *brush; /* borrowed */
    struct zelImageStruct *tile;  /* borrowed */
    int brushColorMap[zelPaletteSize];
    int tileColorMap[zelPaletteSize];
    int styleCount;
    int styleIndex;
    int *styleColors;
    int interlace; /* nonzero: write interlaced PNG */
    int thickness;       /* width of lines and outlines; below 1 means 1 */
    int antiAliasColor;  /* colour of zelColorAntiAliased; -1 for none */
    void *blendCache;    /* internal: blends found for zelColorAntiAliased */
    int isRGBA;          /* nonzero: an RGBA image */
    uint32_t **rgbaPixels; /* RGBA: height rows of width packed colours */
    int blending;          /* RGBA: zelBlendOver or zelBlendReplace */
} zelImage;

typedef zelImage *zelImagePtr;

/* A polygon vertex. */
typedef struct {
    int x;
    int y;
} zelPoint, *zelPointPtr;

/* A fixed-size bitmap font: glyphCount glyphs of glyphWidth x glyphHeight
 * bytes each, one byte per pixel, nonzero meaning ink. Not owned. */
typedef struct {
    int glyphCount;
    int firstCode;
    int glyphWidth;
    int glyphHeight;
    const char *glyphBits;
} zelBitmapFont, *zelBitmapFontPtr;

/* A byte stream: seven operations, each taking the context first. A concrete
 * context is a larger record whose first member is a zelIOCtx. */
typedef struct zelIOCtx {
    int (*getC)(struct zelIOCtx *ctx);
    int (*getBuf)(struct zelIOCtx *ctx, void *buf, int size);
    void (*putC)(struct zelIOCtx *ctx, int c);
    int (*putBuf)(struct zelIOCtx *ctx, const void *buf, int size);
    int (*seek)(struct zelIOCtx *ctx, const int position);
    long (*tell)(struct zelIOCtx *ctx);
    void (*freeCtx)(struct zelIOCtx *ctx);
} zelIOCtx, *zelIOCtxPtr;

/* How truecolour pixels become a palette (JPEG and WebP readers,
 * zelImageScale, zelImageCreateFromPngCtxEx); a null pointer means every
 * default. colors: entries wanted, 2..256, or 0 for an RGBA image instead
 * (below 0: 256; out of range: clamped); dither: nonzero (apart from the
 * flag below) spreads each pixel's error to its neighbours
 * (Floyd-Steinberg); maxSide: 0 for the full size, else the longest side
 * wanted (readers only, never enlarging). */
typedef struct zelQuantizeOptions {
    int colors;
    int dither;
    int maxSide;
} zelQuantizeOptions;

/* A flag of zelQuantizeOptions.dither: the JPEG, WebP and PNG (Ex) readers
 * keep the pixels as stored instead of turning them upright by their EXIF
 * orientation. */
#define zelQuantizeKeepOrientation 0x100

/* The quality of zelImageWebp* and zelWebpWriterNew that writes lossless
 * WebP (0..100 is lossy). */
#define zelWebpLossless 0x100

/* LRU cache callbacks. */
typedef int (*zelCacheTestCallback)(void *entry, void *key);
typedef void *(*zelCacheFetchCallback)(const char **errorText, void *key);
typedef void (*zelCacheReleaseCallback)(void *entry);

typedef struct zelCacheElement {
    struct zelCacheElement *next;
    void *userData;
} zelCacheElement;

typedef struct zelCache {
    zelCacheElement *mostRecent;
    int limit;
    const char *errorText;
    zelCacheTestCallback test;
    zelCacheFetchCallback fetch;
    zelCacheReleaseCallback release;
} zelCache;

/* ---- Version at run time ----------------------------------------------- */

/* The library's version as ZEL_VERSION_NUMBER computes it. */
ZEL_API int zelVersionNumber(void);
/* The library's version as text, for example "0.1.0". */
ZEL_API const char *zelVersionString(void);

/* ---- Messages ---------------------------------------------------------- */

/* Kinds of message: a failure, or a warning after which the call goes on. */
#define zelMessageError 1
#define zelMessageWarning 2

/* Receives every message the library prints (text ends in a newline), on
 * the thread of the call it is about; user as given when it was set. */
typedef void (*zelMessageHandler)(int kind, const char *message, void *user);
/* Sends messages to handler (null: standard error, the default); returns
 * the previous handler (the default's own when none was set). */
ZEL_API zelMessageHandler zelSetMessageHandler(zelMessageHandler handler,
                                               void *user);
/* Sends the messages of calls on the calling thread to handler, in place of
 * the process-wide one (null: back to the process-wide one); returns the
 * thread's previous handler, null when it had none. */
ZEL_API zelMessageHandler zelSetThreadMessageHandler(zelMessageHandler handler,
                                                     void *user);

/* ---- Image and palette ------------------------------------------------- */

/* New image, every pixel index 0, empty palette; null when out of memory. */
ZEL_API zelImagePtr zelImageCreate(int width, int height);
/* New RGBA image, every pixel transparent black, blending zelBlendOver;
 * null when a side is below 1, out of memory or beyond zelSetPixelLimit. */
ZEL_API zelImagePtr zelImageCreateRGBA(int width, int height);
/* 1 for an RGBA image, 0 for a palette image or null. */
ZEL_API int zelImageIsRGBA(const zelImage *im);
/* Frees an image of either kind, its rows, style and polygon buffer (not
 * brush or tile); a null im is ignored. */
ZEL_API void zelImageDestroy(zelImagePtr im);
/* First free slot below colorCount, else a new slot; -1 when all 256 slots
 * are in use. On an RGBA image this and the other lookups below (Exact,
 * Closest, Resolve, ClosestHWB) return zelRGB(r, g, b) and never fail. */
ZEL_API int zelImageColorAllocate(zelImagePtr im, int r, int g, int b);
/* Gives slot color back; pixels keep their index. Indices outside 0..255
 * are ignored, and so is every call on an RGBA image. */
ZEL_API void zelImageColorDeallocate(zelImagePtr im, int color);
/* Lowest slot in use with exactly this colour; -1 when none. */
ZEL_API int zelImageColorExact(zelImagePtr im, int r, int g, int b);
/* Nearest slot in use by RGB distance; -1 when no slot is in use. */
ZEL_API int zelImageColorClosest(zelImagePtr im, int r, int g, int b);
/* Exact match, else a new slot (reusing the highest free slot below
 * colorCount first), else the closest; -1 only when full and every slot is
 * at distance 195075 or more. */
ZEL_API int zelImageColorResolve(zelImagePtr im, int r, int g, int b);
/* Sets the transparent index (-1 for none), unchecked; nothing on RGBA. */
ZEL_API void zelImageColorTransparent(zelImagePtr im, int color);
/* Sets the blending mode of an RGBA image (zelBlendOver or zelBlendReplace;
 * other values are ignored); palette images ignore it. */
ZEL_API void zelImageSetBlending(zelImagePtr im, int mode);
/* Sets the interlace flag written to PNG. */
ZEL_API void zelImageInterlace(zelImagePtr im, int interlace);
/* Sets a pixel (low 8 bits of color; on RGBA the colour, laid over or
 * stored as the blending mode says) or draws through a special colour;
 * clipped to the image. */
ZEL_API void zelImageSetPixel(zelImagePtr im, int x, int y, int color);
/* Palette index at (x, y), 0 outside; on RGBA the packed colour, the
 * transparent black zelRGBA(0, 0, 0, 0) outside. */
ZEL_API int zelImageGetPixel(zelImagePtr im, int x, int y);
/* 1 when (x, y) is inside the image, else 0. */
ZEL_API int zelImageBoundsSafe(zelImagePtr im, int x, int y);

/* ---- Drawing modes: styles, brushes and tiles -------------------------- */

/* Copies count colours as the line style and restarts it; null colors,
 * count <= 0 or no memory leaves no style (styled drawing draws nothing). */
ZEL_API void zelImageSetStyle(zelImagePtr im, const int *colors, int count);
/* Borrows brush (null: none) for zelColorBrushed and maps its colours into
 * im: exact, else a new slot, else the closest. */
ZEL_API void zelImageSetBrush(zelImagePtr im, zelImagePtr brush);
/* Borrows tile (null: none) for zelColorTiled and maps its colours into im
 * as for the brush. */
ZEL_API void zelImageSetTile(zelImagePtr im, zelImagePtr tile);
/* Width in pixels of lines, rectangles, polygon outlines and arcs; 1 (the
 * default), 0 and negative values draw the one-pixel forms. */
ZEL_API void zelImageSetThickness(zelImagePtr im, int thickness);
/* Palette index that zelColorAntiAliased blends in (-1: draws nothing). */
ZEL_API void zelImageSetAntiAliased(zelImagePtr im, int color);

/* ---- Lines, rectangles and polygons ------------------------------------ */

/* Line from (x1, y1) to (x2, y2), both ends included, clipped to the image. */
ZEL_API void zelImageLine(zelImagePtr im, int x1, int y1, int x2, int y2,
                          int color);
/* As zelImageLine, in dashes and gaps of zelDashLength pixels; the first
 * dash is one pixel shorter. */
ZEL_API void zelImageDashedLine(zelImagePtr im, int x1, int y1, int x2, int y2,
                                int color);
/* Outline of the rectangle with corners (x1, y1) and (x2, y2). */
ZEL_API void zelImageRectangle(zelImagePtr im, int x1, int y1, int x2, int y2,
                               int color);
/* Fills columns x1..x2 of rows y1..y2, clipped; nothing is drawn when
 * x1 > x2 or y1 > y2. */
ZEL_API void zelImageFilledRectangle(zelImagePtr im, int x1, int y1, int x2,
                                     int y2, int color);
/* Closed outline through n points, the last joined to the first; nothing
 * for n <= 0 or null points. */
ZEL_API void zelImagePolygon(zelImagePtr im, const zelPoint *points, int n,
                             int color);
/* Fills each row between pairs of edge crossings; nothing for n <= 0, null
 * points, or when the image's crossing buffer cannot be grown. */
ZEL_API void zelImageFilledPolygon(zelImagePtr im, const zelPoint *points,
                                   int n, int color);
/* qsort comparison of two ints: *a - *b, saturated to the int range. */
ZEL_API int zelCompareInt(const void *a, const void *b);

/* ---- Arcs and fills ---------------------------------------------------- */

/* 1024 * cos and sin of whole degrees 0..359, rounded toward zero. */
ZEL_API extern const int zelCosT[360];
ZEL_API extern const int zelSinT[360];

/* Arc of the ellipse centred at (cx, cy), full size w x h, from s to e
 * degrees clockwise (0 is to the right, 90 straight down); an e below s
 * runs on through 360. */
ZEL_API void zelImageArc(zelImagePtr im, int cx, int cy, int w, int h, int s,
                         int e, int color);
/* Filled ellipse centred at (cx, cy), full size w x h: on every row, the
 * pixels from the leftmost to the rightmost that zelImageArc draws there for
 * 0..360 degrees; nothing when w or h is negative. */
ZEL_API void zelImageFilledEllipse(zelImagePtr im, int cx, int cy, int w,
                                   int h, int color);
/* Outline of zelImageFilledEllipse: its pixels with a side neighbour outside
 * it, a closed curve without spurs. */
ZEL_API void zelImageEllipse(zelImagePtr im, int cx, int cy, int w, int h,
                             int color);
/* Part of zelImageFilledEllipse from s to e degrees (as zelImageArc): a pie
 * slice, or with zelArcChord the part beyond the chord; zelArcNoFill draws
 * the arc instead, zelArcEdged the straight edges too. */
ZEL_API void zelImageFilledArc(zelImagePtr im, int cx, int cy, int w, int h,
                               int s, int e, int color, int style);
/* Outline of zelImageFilledRoundedRectangle. */
ZEL_API void zelImageRoundedRectangle(zelImagePtr im, int x1, int y1, int x2,
                                      int y2, int radius, int color);
/* Rectangle with corners (x1, y1) and (x2, y2), in any order, rounded by
 * quarter circles of radius (at most half the shorter side). */
ZEL_API void zelImageFilledRoundedRectangle(zelImagePtr im, int x1, int y1,
                                            int x2, int y2, int radius,
                                            int color);
/* Fills from (x, y) up to pixels of colour border; nothing when (x, y) is
 * outside, border < 0 or color is special. Out of memory stops it part way. */
ZEL_API void zelImageFillToBorder(zelImagePtr im, int x, int y, int border,
                                  int color);
/* Recolours the 4-connected area of one colour containing (x, y); nothing
 * when (x, y) is outside, the area already has color, or color is special
 * (zelColorTiled excepted, with a tile that has no transparent colour). */
ZEL_API void zelImageFill(zelImagePtr im, int x, int y, int color);

/* ---- Colour matching --------------------------------------------------- */

/* Nearest slot in use by hue, whiteness and blackness; -1 when none. */
ZEL_API int zelImageColorClosestHWB(zelImagePtr im, int r, int g, int b);
/* Moves to's pixels to the HWB-nearest colours of from, then copies from's
 * palette into to; pixels keep their indices when from has no colour. */
ZEL_API void zelImagePaletteCopy(zelImagePtr to, zelImagePtr from);

/* ---- Copying, merging, resizing and comparing -------------------------- */

/* Copies w x h pixels from (srcX, srcY) to (dstX, dstY), clipped to dst (src
 * reads index 0 outside itself); colours are found or added in dst (exact,
 * else new, else closest) and src's transparent pixels are skipped. */
ZEL_API void zelImageCopy(zelImagePtr dst, zelImagePtr src, int dstX, int dstY,
                          int srcX, int srcY, int w, int h);
/* As zelImageCopy, blending pct percent of the source colour over the
 * destination colour (within one image it copies). */
ZEL_API void zelImageCopyMerge(zelImagePtr dst, zelImagePtr src, int dstX,
                               int dstY, int srcX, int srcY, int w, int h,
                               int pct);
/* As zelImageCopyMerge, over the destination colour turned grey first. */
ZEL_API void zelImageCopyMergeGray(zelImagePtr dst, zelImagePtr src, int dstX,
                                   int dstY, int srcX, int srcY, int w, int h,
                                   int pct);
/* Copies srcW x srcH source pixels stretched or shrunk to dstW x dstH, each
 * repeated or dropped, as zelImageCopy; nothing when a size is 0 or less. */
ZEL_API void zelImageCopyResized(zelImagePtr dst, zelImagePtr src, int dstX,
                                 int dstY, int srcX, int srcY, int dstW,
                                 int dstH, int srcW, int srcH);
/* Resampling filters of zelImageScaleFilter: the nearest pixel, the area
 * average, the triangle, Catmull-Rom's cubic and Lanczos' 3-lobed sinc. */
#define zelFilterNearest 0
#define zelFilterBox 1
#define zelFilterBilinear 2
#define zelFilterBicubic 3
#define zelFilterLanczos3 4
/* zelImageScaleFilter with zelFilterLanczos3. A null options keeps src's
 * kind (an RGBA src gives an RGBA image, a palette one 256 colours). */
ZEL_API zelImagePtr zelImageScale(zelImagePtr src, int width, int height,
                                  const zelQuantizeOptions *options);
/* New width x height image of src resampled with filter (zelFilter*; others
 * mean Lanczos-3), colours weighed by alpha so transparent pixels lend none
 * (mostly transparent areas stay transparent), quantised again as options
 * say; null for a size below 1, beyond the pixel limit or out of memory. */
ZEL_API zelImagePtr zelImageScaleFilter(const zelImage *src, int width,
                                        int height, int filter,
                                        const zelQuantizeOptions *options);
/* New RGBA image of im's pixels (a palette image's transparent index
 * becomes transparent black); null on failure. */
ZEL_API zelImagePtr zelImageToRGBA(const zelImage *im);
/* New palette image of im's pixels through the quantiser as options say
 * (colors 0 means 256; alpha below one half shares the transparent slot);
 * null on failure. */
ZEL_API zelImagePtr zelImageToPalette(const zelImage *im,
                                      const zelQuantizeOptions *options);
/* zelDiff* flags for what differs; 0 when alike. */
ZEL_API int zelImageCompare(zelImagePtr im1, zelImagePtr im2);

/* ---- Bitmap-font text -------------------------------------------------- */

/* One glyph with its top left pixel at (x, y); nothing for a code the font
 * does not hold. */
ZEL_API void zelImageChar(zelImagePtr im, zelBitmapFontPtr font, int x, int y,
                          int code, int color);
/* One glyph turned a quarter turn counter-clockwise, bottom left at (x, y). */
ZEL_API void zelImageCharUp(zelImagePtr im, zelBitmapFontPtr font, int x,
                            int y, int code, int color);
/* Glyphs side by side from (x, y), glyphWidth apart; bytes are taken as
 * unsigned codes 0..255. A null s draws nothing. */
ZEL_API void zelImageString(zelImagePtr im, zelBitmapFontPtr font, int x,
                            int y, const char *s, int color);
/* As zelImageString, turned as zelImageCharUp and running upward. */
ZEL_API void zelImageStringUp(zelImagePtr im, zelBitmapFontPtr font, int x,
                              int y, const char *s, int color);
/* As zelImageString and zelImageStringUp, for 16-bit codes ending at a 0. */
ZEL_API void zelImageString16(zelImagePtr im, zelBitmapFontPtr font, int x,
                              int y, const unsigned short *s, int color);
ZEL_API void zelImageStringUp16(zelImagePtr im, zelBitmapFontPtr font, int x,
                                int y, const unsigned short *s, int color);
/* Number of 16-bit units before the first 0 unit. */
ZEL_API int strlen16(const unsigned short *s);

/* ---- I/O contexts ------------------------------------------------------ */

/* Writes the low byte of c (Putchar is the same call); a failed write is
 * the context's to report. */
ZEL_API void zelPutC(int c, zelIOCtx *ctx);
ZEL_API void Putchar(int c, zelIOCtx *ctx);
/* Big-endian 16 and 32 bits, through putC. */
ZEL_API void zelPutWord(int w, zelIOCtx *ctx);
ZEL_API void zelPutInt(int i, zelIOCtx *ctx);
/* Little-endian 16 bits, through putBuf. */
ZEL_API void Putword(int w, zelIOCtx *ctx);
/* Next byte 0..255, or -1. */
ZEL_API int zelGetC(zelIOCtx *ctx);
/* 1 and the byte in *result; 0 at the end. */
ZEL_API int zelGetByte(int *result, zelIOCtx *ctx);
/* Big-endian 16 and 32 bits: 1 on success, 0 at the end (*result may then
 * hold the bytes read so far). */
ZEL_API int zelGetWord(int *result, zelIOCtx *ctx);
ZEL_API int zelGetInt(int *result, zelIOCtx *ctx);
/* Bytes written, or -1 (memory context after a failed growth). */
ZEL_API int zelPutBuf(const void *buf, int size, zelIOCtx *ctx);
/* Bytes read; at the end 0 (file) or -1 (memory). */
ZEL_API int zelGetBuf(void *buf, int size, zelIOCtx *ctx);
/* Moves to position from the start: 1 on success, 0 on failure (a memory
 * context grows to reach a position past its end). */
ZEL_API int zelSeek(zelIOCtx *ctx, const int position);
/* The current position; -1 when a file's position cannot be told. */
ZEL_API long zelTell(zelIOCtx *ctx);
/* Context over the caller's open file (never closed); null when file is
 * null or out of memory. */
ZEL_API zelIOCtx *zelNewFileCtx(FILE *file);
/* Memory context: adopts data (from zelMalloc, initialSize bytes) or
 * allocates initialSize bytes; null, data not adopted, when initialSize < 0
 * or out of memory. */
ZEL_API zelIOCtx *zelNewDynamicCtx(int initialSize, void *data);
/* Takes the bytes out of a memory context (release with zelFree), leaving
 * it empty; null with *size 0 when empty, after a failed growth or for
 * another kind of context; null, the bytes left in place, for a null size. */
ZEL_API void *zelDPExtractData(zelIOCtx *ctx, int *size);

/* ---- PNG --------------------------------------------------------------- */

/* Writes an indexed-colour PNG of the slots in use (and of any slot a pixel
 * still uses), or of an RGBA image an 8-bit RGB PNG when every pixel is
 * opaque, RGBA otherwise; failures go to the message handler only.
 * zelImagePng writes to an open file, left open and flushed (a byte the
 * file refuses is a failure). A null image, context or file writes
 * nothing. */
ZEL_API void zelImagePngCtx(zelImagePtr im, zelIOCtx *out);
ZEL_API void zelImagePng(zelImagePtr im, FILE *out);
/* New block (release with zelFree) holding the whole PNG, its size in
 * *size; null with *size 0 when the write failed (reported on stderr) or
 * its memory could not be had, so a truncated stream is never handed out. */
ZEL_API void *zelImagePngPtr(zelImagePtr im, int *size);
/* As zelImagePngCtx and zelImagePng at level 0..12 (-1: the default, the
 * bytes of zelImagePngCtx): 0 stores, 1..9 as zlib's levels of the number
 * (1..3 and 7..9 its very bytes, 4..6 libdeflate's nearest, faster levels),
 * 10..12 libdeflate's slower, smaller levels; 0 when the whole stream was written (to a file: and
 * flushed), -1 when it was not (any other level writes nothing). */
ZEL_API int zelImagePngCtxEx(zelImagePtr im, zelIOCtx *out, int level);
ZEL_API int zelImagePngEx(zelImagePtr im, FILE *out, int level);
/* As zelImagePngPtr at level 0..12 or -1; null with *size 0 on failure or
 * for any other level. */
ZEL_API void *zelImagePngPtrEx(zelImagePtr im, int *size, int level);
/* Reads any PNG into a palette image; null on failure or a null context or
 * file. zelImageCreateFromPng reads an open file, left open. */
ZEL_API zelImagePtr zelImageCreateFromPngCtx(zelIOCtx *in);
ZEL_API zelImagePtr zelImageCreateFromPng(FILE *in);
/* As zelImageCreateFromPngCtx, but every pixel goes through the quantiser
 * as options say (alpha below one half: the transparent slot); with
 * options->colors 0 an RGBA image of every pixel exactly (16-bit samples
 * rounded to 8), scaled by zelImageScale to maxSide; null on failure. */
ZEL_API zelImagePtr zelImageCreateFromPngCtxEx(zelIOCtx *in,
                                               const zelQuantizeOptions *options);
/* As zelImageCreateFromPngCtx and zelImageCreateFromPngCtxEx, reading size
 * bytes at data (neither copied nor kept); null on failure. */
ZEL_API zelImagePtr zelImageCreateFromPngPtr(int size, const void *data);
ZEL_API zelImagePtr zelImageCreateFromPngPtrEx(int size, const void *data,
                                               const zelQuantizeOptions *options);

/* ---- JPEG -------------------------------------------------------------- */

/* Writes a baseline JPEG (progressive when the interlace flag is set) at
 * quality 1..100 (-1: libjpeg's default, 75), transparent pixels laid over
 * white, one grey component when every pixel is grey: 0 written, -1 failed
 * (also for a null image, context or file, or another quality).
 * zelImageJpeg writes to an open file, left open. */
ZEL_API int zelImageJpegCtx(zelImagePtr im, zelIOCtx *out, int quality);
ZEL_API int zelImageJpeg(zelImagePtr im, FILE *out, int quality);
/* New block (release with zelFree) holding the whole JPEG, its size in
 * *size; null with *size 0 on failure. */
ZEL_API void *zelImageJpegPtr(zelImagePtr im, int *size, int quality);
/* Reads a JPEG (grey, colour or CMYK; baseline or progressive) turned
 * upright by its EXIF orientation and quantised as options say; null with a
 * message for a damaged, cut short or oversized stream. From a context, an
 * open file (left open) or size bytes. */
ZEL_API zelImagePtr zelImageCreateFromJpegCtx(zelIOCtx *in,
                                              const zelQuantizeOptions *options);
ZEL_API zelImagePtr zelImageCreateFromJpeg(FILE *in,
                                           const zelQuantizeOptions *options);
ZEL_API zelImagePtr zelImageCreateFromJpegPtr(int size, const void *data,
                                              const zelQuantizeOptions *options);

/* ---- WebP -------------------------------------------------------------- */

/* Writes a still WebP at quality 0..100 (lossy) or zelWebpLossless, alpha
 * kept: 0 written, -1 failed (also for a null image, context or file, or
 * another quality). zelImageWebp writes to an open file, left open. */
ZEL_API int zelImageWebpCtx(zelImagePtr im, zelIOCtx *out, int quality);
ZEL_API int zelImageWebp(zelImagePtr im, FILE *out, int quality);
/* New block (release with zelFree) holding the whole WebP, its size in
 * *size; null with *size 0 on failure. */
ZEL_API void *zelImageWebpPtr(zelImagePtr im, int *size, int quality);
/* Reads a WebP (lossy or lossless, the first frame of an animation) turned
 * upright by its EXIF orientation and quantised as options say (alpha below
 * one half: the transparent slot); null with a message on failure. From a
 * context, an open file (left open) or size bytes. */
ZEL_API zelImagePtr zelImageCreateFromWebpCtx(zelIOCtx *in,
                                              const zelQuantizeOptions *options);
ZEL_API zelImagePtr zelImageCreateFromWebp(FILE *in,
                                           const zelQuantizeOptions *options);
ZEL_API zelImagePtr zelImageCreateFromWebpPtr(int size, const void *data,
                                              const zelQuantizeOptions *options);

/* An animated WebP being written frame by frame. */
typedef struct zelWebpWriter zelWebpWriter;
/* New writer of width x height frames to out (not freed by the writer),
 * looping loops times (0 forever, -1 shown once), every frame at quality
 * 0..100 or zelWebpLossless; null on failure. */
ZEL_API zelWebpWriter *zelWebpWriterNew(zelIOCtx *out, int width, int height,
                                        int loops, int quality);
/* Adds a frame of the writer's size shown for delayMs (0 or more): 0, or -1
 * for a null or wrongly sized frame or a bad delay (the writer goes on), or
 * when the encoder fails or failed before (the writer then writes nothing). */
ZEL_API int zelWebpWriterAdd(zelWebpWriter *w, zelImagePtr frame, int delayMs);
/* Writes the whole animation and frees the writer: 0, or -1 when the
 * writer failed, holds no frame or the write failed. */
ZEL_API int zelWebpWriterEnd(zelWebpWriter *w);

/* ---- GIF --------------------------------------------------------------- */

/* Writes a GIF of the slots the PNG writer writes (table padded to a power
 * of two), the transparent index and interlace flag included (an RGBA image
 * as zelImageToPalette(im, NULL) reduces it): 0 written, -1 failed (also
 * for a null image or context, or a side beyond 65535).
 * zelImageGif writes to an open file, left open and flushed. */
ZEL_API int zelImageGifCtx(zelImagePtr im, zelIOCtx *out);
ZEL_API int zelImageGif(zelImagePtr im, FILE *out);
/* New block (release with zelFree) holding the whole GIF, its size in
 * *size; null with *size 0 on failure, null for a null size. */
ZEL_API void *zelImageGifPtr(zelImagePtr im, int *size);

/* An animated GIF being written frame by frame. */
typedef struct zelGifWriter zelGifWriter;
/* New writer of width x height frames to out (not freed by the writer),
 * looping loops times (0 forever, -1 no loop extension); null on failure.
 * The file is held (up to about 1 MiB) until its global table is settled. */
ZEL_API zelGifWriter *zelGifWriterNew(zelIOCtx *out, int width, int height,
                                      int loops);
/* Adds a frame of the writer's size shown for delayCentiseconds (0..65535;
 * an RGBA frame reduced by the quantiser to at most 255 colours, leaving an
 * entry for transparency), stored as what changed since the frame before:
 * 0, or -1 for a null or wrongly sized frame, a frame that turns pixels
 * transparent after a palette frame of 256 colours (no index is left to
 * clear them to), a failed write or a writer that failed before (which
 * then writes nothing more). */
ZEL_API int zelGifWriterAdd(zelGifWriter *w, zelImagePtr frame,
                            int delayCentiseconds);
/* Writes the rest and the trailer and frees the writer: 0, or -1 when the
 * writer failed or holds no frame (then nothing more is written). */
ZEL_API int zelGifWriterEnd(zelGifWriter *w);

/* Reads the first frame of a GIF composed on its logical screen (outside
 * the frame: the transparent index when the frame has one, else the
 * background index when the table holds it, else 0), the colour table as
 * palette (grey when the file has none); null on failure. zelImageCreateFromGif reads an
 * open file, left open; zelImageCreateFromGifPtr size bytes at data. */
ZEL_API zelImagePtr zelImageCreateFromGifCtx(zelIOCtx *in);
ZEL_API zelImagePtr zelImageCreateFromGif(FILE *in);
ZEL_API zelImagePtr zelImageCreateFromGifPtr(int size, const void *data);

/* A GIF being read frame by frame. */
typedef struct zelGifReader zelGifReader;
/* New reader of the GIF in in (not freed by the reader); null when it is not
 * a GIF or its screen is beyond the pixel limit. */
ZEL_API zelGifReader *zelGifReaderNew(zelIOCtx *in);
/* The next frame as a decoder shows it (the screen starts transparent when
 * the first frame has a transparent index), a new image of the screen's
 * size, its delay in *delayCentiseconds (may be null); null at the end or
 * on damage, and from then on. */
ZEL_API zelImagePtr zelGifReaderNext(zelGifReader *r, int *delayCentiseconds);
/* Frees the reader; a null r is ignored. */
ZEL_API void zelGifReaderFree(zelGifReader *r);

/* ---- XBM --------------------------------------------------------------- */

/* Reads an X bitmap into a two-colour image (white 0, black 1); null on
 * failure. */
ZEL_API zelImagePtr zelImageCreateFromXbm(FILE *in);
/* Sets the largest width x height the PNG, GIF (still and frame), JPEG, WebP and
 * XBM readers accept, and zelImageScale makes (default 268435456, 16384 x
 * 16384; 0 or less restores it); returns the previous. Atomic: applies to
 * the calls that start after it. */
ZEL_API long long zelSetPixelLimit(long long pixels);

/* ---- LRU cache --------------------------------------------------------- */

/* New empty cache holding at most limit entries; null for limit < 1, a
 * missing callback, or out of memory. */
ZEL_API zelCache *zelCacheCreate(int limit, zelCacheTestCallback test,
                                 zelCacheFetchCallback fetch,
                                 zelCacheReleaseCallback release);
/* The entry answering key, found or fetched; null when the fetch failed
 * (cache->errorText then holds its message) or no memory could be had to keep
 * the entry (released again, nothing evicted, errorText "Out of memory"). */
ZEL_API void *zelCacheGet(zelCache *cache, void *key);
/* Releases every entry, most recent first, and the cache; null is ignored. */
ZEL_API void zelCacheDelete(zelCache *cache);

/* ---- TrueType text ----------------------------------------------------- */

/* Draws (im non-null) or measures (im null) text in a TrueType font at
 * ptsize points, rotated by angle radians counter-clockwise, from the
 * baseline origin (x, y). brect receives the four rotated corners
 * (x0, y0 .. x3, y3): the text's lower left, lower right, upper right and
 * upper left; every pixel the call draws lies inside them. Returns null on
 * success, else a constant message (brect then untouched). On an RGBA image
 * the foreground is a colour, its alpha times the coverage laid over.
 * Characters are 16-bit codes; a line feed moves down a line but keeps the
 * pen's position along it (a carriage return goes back to the line's
 * start). */
ZEL_API const char *zelImageStringTTF(zelImagePtr im, int *brect,
                                      int foreground, const char *fontPath,
                                      double ptsize, double angle, int x,
                                      int y, const char *text);
/* Releases every thread's font caches (of both text calls) and the font
 * engine; nothing when none was started. The next text call starts afresh,
 * but for fontconfig's configuration, which is read once per process. */
ZEL_API void zelFontCacheShutdown(void);

/* ---- Shaped text ------------------------------------------------------- */

/* zelTextOptions.flags: which of its other fields to use. */
#define zelTextLineSpacing 1 /* lineSpacing: multiple of the line height */
#define zelTextResolution 2  /* hdpi, vdpi (default 96 x 96) */
#define zelTextNoKerning 4   /* no kerning pairs */
#define zelTextMonochrome 8  /* one bit per pixel, no anti-aliasing */
#define zelTextNoHinting 16  /* outlines unhinted (rotated text never is) */
#define zelTextLanguage 32   /* language: a BCP 47 tag such as "ar" or "ja" */
#define zelTextDirection 64  /* direction: one of the three below */
#define zelTextNoSystemFallback 128 /* no font of fontconfig's for characters the list lacks */
/* zelTextOptions.direction. */
#define zelTextAuto 0
#define zelTextLeftToRight 1
#define zelTextRightToLeft 2

/* Options of zelImageStringFTEx; a field counts only with its flag set, and
 * unknown flags are ignored. */
typedef struct zelTextOptions {
    unsigned flags;
    double lineSpacing; /* not finite or not positive: 1.0 */
    int hdpi, vdpi;     /* below 1 or above 65535: 96 */
    const char *language;
    int direction;
} zelTextOptions;

/* As zelImageStringTTF (arguments, colours, rectangle, null im to measure,
 * messages), shaped: fontList is one or more entries separated by ';', each
 * a file path, a zelFontRegister name or a name fontconfig matches with its
 * substitutions ("sans-serif", "Arial", "DejaVu Sans:bold"; the regular
 * upright face unless a style is named); each character takes the first
 * font with a glyph for it, else one fontconfig finds for it (unless
 * zelTextNoSystemFallback); colour bitmap fonts (emoji) draw in their own
 * colours. Entries that cannot be opened are passed over;
 * when none can, the first one's message is returned. A size or angle that
 * is not finite gives a message and draws nothing. Text is UTF-8 (malformed bytes
 * as U+FFFD) with &#N; &#xH; and HTML 4 named references;
 * a line feed (or CR LF, or a lone CR) starts the next line at the start
 * of the line, one line height (the tallest of the fonts used) lower,
 * rotated with the text. Coverage has 256 levels. */
ZEL_API const char *zelImageStringFT(zelImagePtr im, int *brect, int fg,
                                     const char *fontList, double ptsize,
                                     double angle, int x, int y,
                                     const char *text);
/* zelImageStringFT with options (null: all defaults). */
ZEL_API const char *zelImageStringFTEx(zelImagePtr im, int *brect, int fg,
                                       const char *fontList, double ptsize,
                                       double angle, int x, int y,
                                       const char *text,
                                       const zelTextOptions *options);
/* Copies a font file held in memory under name, usable in any fontList
 * (replacing a font of that name): 0, or -1 when not a usable font or out
 * of memory. */
ZEL_API int zelFontRegister(const char *name, const void *data, size_t size);
/* Forgets a registered font (calls drawing with it meanwhile finish): 0, or
 * -1 when no font has that name. */
ZEL_API int zelFontUnregister(const char *name);

/* ---- Japanese conversion ----------------------------------------------- */

/* Converts JIS, Shift_JIS or EUC-JP text to EUC-JP in dest (destSize bytes,
 * at most 1024). 1 converted, 0 copied unchanged; -1 for a null argument, a
 * source of 1024 bytes or more, or a result too long for dest (dest then
 * holds the source, cut to fit). */
ZEL_API int any2eucjp(unsigned char *dest, const unsigned char *src,
                      unsigned int destSize);

/* ---- Helpers ----------------------------------------------------------- */

/* The C allocator's malloc, calloc, realloc and free. Blocks handed out by
 * the library are released with zelFree. */
ZEL_API void *zelMalloc(size_t size);
ZEL_API void *zelCalloc(size_t count, size_t size);
ZEL_API void *zelRealloc(void *block, size_t size);
ZEL_API void zelFree(void *block);
/* Re-entrant tokenizer: next token of s (or of *cursor when s is null),
 * null when none is left. */
ZEL_API char *zel_strtok_r(char *s, const char *separators, char **cursor);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_H */
