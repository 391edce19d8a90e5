// Internal helpers of the image core shared between its source files.
// Not installed.
#ifndef ZEL_DETAIL_H
#define ZEL_DETAIL_H

#include <cstddef>

#include "zel.h"

namespace zel::detail {

// The colour lookup used by brushes, tiles, copies and merges: the exact
// colour if the image has it, else a newly allocated slot, else the closest.
int colorLookup(zelImagePtr im, int r, int g, int b);

// The slot zelImageColorResolve fills when it finds no exact match: the
// highest one given back, else the next past the end; -1 when the palette
// is full. Pixels may hold it already, so a new colour there changes them.
inline int resolveSlot(const zelImage *im) {
    for (int i = im->colorCount - 1; i >= 0; i--)
        if (im->slotFree[i])
            return i;
    return im->colorCount < zelPaletteSize ? im->colorCount : -1;
}

// A colour in the hue-whiteness-blackness model. hue is in (0, 6] for a
// coloured value (red 6, yellow 1, green 2, cyan 3, blue 4, magenta 5) and
// -1 for a grey; whiteness and blackness are fractions 0..1.
struct HWBColor {
    float hue;
    float whiteness;
    float blackness;
};

// Converts RGB fractions (0..1) into *hwb and returns hwb.
HWBColor *RGB_to_HWB(float red, float green, float blue, HWBColor *hwb);
// HWB distance of two colours given as 0..255 components.
float HWB_Diff(int r1, int g1, int b1, int r2, int g2, int b2);

// The library's two I/O contexts. Each starts with its zelIOCtx, so an
// operation receiving the zelIOCtx pointer can treat it as its own record.
// The layouts are shared so that tests can look at a memory context's
// buffer; callers only ever see the zelIOCtx.
struct fileIOCtx {
    zelIOCtx ctx;
    FILE *file;     // borrowed: never closed, flushed only by writeFile
    int writeError; // errno of the first refused write, 0 while none was
};

// While in use: 0 <= position <= length <= capacity.
struct dynamicBuffer {
    unsigned char *data;
    int length;   // highest end of any write or seek, or the adopted size
    int capacity; // allocated size of data
    int valid;    // 0 for good once a growth has failed
    int position; // offset of the next read or write
};

struct dynamicIOCtx {
    zelIOCtx ctx;
    dynamicBuffer *buffer; // owned
};

// The plain per-pixel walks of the copy operations. The public functions
// take faster routes; these stay compiled so that tests can require the
// same images and palettes from both.
enum class CopyKind { copy, merge, mergeGray };
void copyReference(CopyKind kind, zelImagePtr dst, zelImagePtr src, int dstX,
                   int dstY, int srcX, int srcY, int w, int h, int pct);
void copyResizedReference(zelImagePtr dst, zelImagePtr src, int dstX,
                          int dstY, int srcX, int srcY, int dstW, int dstH,
                          int srcW, int srcH);

// Allocation-failure injection, for tests only. failAllocation(n, count)
// starts counting the calls of zelMalloc, zelCalloc and zelRealloc from 0
// and makes calls n to n + count - 1 (1-based) fail by returning null;
// n <= 0 only counts. allocationsCounted() tells how many calls were counted
// since then; stopAllocationFailures() ends counting and failing.
void failAllocation(long nth, long count = 1);
long allocationsCounted();
void stopAllocationFailures();
// While counting, also the largest single request and the peak of the bytes
// held in blocks obtained since counting began (as the C allocator sizes
// them), for tests that bound what an operation allocates.
std::size_t largestAllocation();
long long peakAllocatedBytes();

// zelImageCreate without zero-filling the pixels, for a reader that writes
// every row itself before anyone sees the image (and destroys the image on
// any failure before that).
zelImagePtr imageCreateUnfilled(int width, int height);

// The PNG reader's plain path: the rows are decoded into a block of their
// own and copied into the image, where zelImageCreateFromPngCtx decodes
// straight into the image's rows. Kept so that tests can require both to
// give the same images and messages.
zelImagePtr readPngThroughBlock(zelIOCtx *in);
// The PNG writer's plain path: libpng packs rows of 1, 2 and 4 bits and
// interlaces, and renumbered pixels are converted into rows of their own
// first, where zelImagePngCtxEx packs, renumbers and interlaces a row at a
// time itself. Kept so that tests can require the same bytes and messages
// from both. True when the whole stream was written.
bool writePngPlain(zelImagePtr im, zelIOCtx *out, int level);
// The PNG writer's route for images whose filtered rows pass 64 MiB: rows
// packed as by zelImagePngCtxEx but compressed in libpng's zlib stream a
// row at a time, the plain path's bytes. Tests take it for small images.
bool writePngStreamed(zelImagePtr im, zelIOCtx *out, int level);

// The image readers' size limit (zelSetPixelLimit). No side may exceed
// maxSide(), however few pixels the image has: every row costs a pointer
// and more, so a one-pixel-wide image of millions of rows is refused too.
// A read that checks more than once passes the limit it read first, so
// that a zelSetPixelLimit on another thread cannot change it halfway.
long long pixelLimit();
unsigned long maxSide(long long limit = pixelLimit());
// Whether an image of width x height (both positive) is within the limits.
bool sizeAllowed(unsigned long width, unsigned long height, long long limit = pixelLimit());

} // namespace zel::detail

#endif // ZEL_DETAIL_H
