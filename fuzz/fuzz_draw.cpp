// Image core: a byte-coded sequence of palette, pixel, style, brush, tile,
// copy and compare calls with arbitrary integer arguments on three small
// images that serve one another as brush, tile and copy source. Copies are
// also run through the plain reference walks on clones, and both results
// must agree.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "zel.h"
#include "zel_detail.h"

namespace {

constexpr int kImages = 3;
constexpr int kMaxSide = 40;

void fail() { std::abort(); }

// Palette indices most of the time, then special colours and stray values.
int colorFrom(zelfuzz::Input &in) {
    const uint8_t kind = in.byte();
    if (kind < 0xB0)
        return in.byte();
    if (kind < 0xF0)
        return -1 - (kind % 6); // -1 .. -6
    return in.number(-300, 300);
}

int coordFrom(zelfuzz::Input &in) { return in.number(-64, 100); }

zelImagePtr cloneImage(zelImagePtr im) {
    zelImagePtr copy = zelImageCreate(im->width, im->height);
    if (copy == nullptr)
        fail();
    for (int y = 0; y < im->height; y++)
        std::memcpy(copy->pixels[y], im->pixels[y], static_cast<size_t>(im->width));
    copy->colorCount = im->colorCount;
    std::memcpy(copy->red, im->red, sizeof im->red);
    std::memcpy(copy->green, im->green, sizeof im->green);
    std::memcpy(copy->blue, im->blue, sizeof im->blue);
    std::memcpy(copy->slotFree, im->slotFree, sizeof im->slotFree);
    copy->transparent = im->transparent;
    copy->interlace = im->interlace;
    return copy;
}

void requireSame(zelImagePtr a, zelImagePtr b) {
    if (a->colorCount != b->colorCount || a->transparent != b->transparent)
        fail();
    for (int i = 0; i < a->colorCount; i++)
        if (a->red[i] != b->red[i] || a->green[i] != b->green[i] ||
            a->blue[i] != b->blue[i] || (a->slotFree[i] != 0) != (b->slotFree[i] != 0))
            fail();
    for (int y = 0; y < a->height; y++)
        if (std::memcmp(a->pixels[y], b->pixels[y], static_cast<size_t>(a->width)) != 0)
            fail();
}

void checkImage(zelImagePtr im) {
    if (im->colorCount < 0 || im->colorCount > zelPaletteSize)
        fail();
    if (im->styleColors != nullptr && im->styleCount > 0 &&
        (im->styleIndex < 0 || im->styleIndex >= im->styleCount))
        fail();
}

// One copy-family call through the public function and, on clones, through
// the reference walk.
void copyBothWays(zel::detail::CopyKind kind, bool resized, zelImagePtr dst, zelImagePtr src,
                  const int *a) {
    // The reference walks visit every pixel of the requested rectangles,
    // clipped or not, so they only run for rectangles of modest size; the
    // public calls get the extreme values alone.
    bool modest = true;
    for (int i = 0; i < 9; i++)
        modest = modest && a[i] > -1000 && a[i] < 1000;
    zelImagePtr refDst = modest ? cloneImage(dst) : nullptr;
    zelImagePtr refSrc = src == dst || !modest ? refDst : cloneImage(src);
    if (resized) {
        zelImageCopyResized(dst, src, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
        if (modest)
            zel::detail::copyResizedReference(refDst, refSrc, a[0], a[1], a[2], a[3], a[4], a[5],
                                          a[6], a[7]);
    } else {
        using zel::detail::CopyKind;
        if (kind == CopyKind::copy)
            zelImageCopy(dst, src, a[0], a[1], a[2], a[3], a[4], a[5]);
        else if (kind == CopyKind::merge)
            zelImageCopyMerge(dst, src, a[0], a[1], a[2], a[3], a[4], a[5], a[8]);
        else
            zelImageCopyMergeGray(dst, src, a[0], a[1], a[2], a[3], a[4], a[5], a[8]);
        if (modest)
            zel::detail::copyReference(kind, refDst, refSrc, a[0], a[1], a[2], a[3], a[4], a[5],
                                   a[8]);
    }
    if (!modest)
        return;
    requireSame(dst, refDst);
    requireSame(src, refSrc);
    if (refSrc != refDst)
        zelImageDestroy(refSrc);
    zelImageDestroy(refDst);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zelfuzz::Input in(data, size);
    zelImagePtr images[kImages] = {};
    for (auto &im : images) {
        const int w = 1 + in.byte() % kMaxSide;
        const int h = 1 + in.byte() % kMaxSide;
        im = zelImageCreate(w, h);
        if (im == nullptr)
            fail();
    }
    std::vector<int> style;
    while (!in.empty()) {
        const uint8_t op = in.byte();
        zelImagePtr im = images[in.byte() % kImages];
        zelImagePtr other = images[in.byte() % kImages];
        switch (op % 16) {
        case 0: {
            const int x = coordFrom(in), y = coordFrom(in);
            zelImageSetPixel(im, x, y, colorFrom(in));
            break;
        }
        case 1: {
            const int x = coordFrom(in), y = coordFrom(in);
            const int p = zelImageGetPixel(im, x, y);
            const bool inside = zelImageBoundsSafe(im, x, y) != 0;
            if (inside != (x >= 0 && y >= 0 && x < im->width && y < im->height))
                fail();
            if (p < 0 || p > 255 || (inside && p != im->pixels[y][x]))
                fail();
            break;
        }
        case 2: {
            const int r = in.number(-300, 300), g = in.number(-300, 300), b = in.number(-300, 300);
            const int c = zelImageColorAllocate(im, r, g, b);
            if (c < -1 || c > 255)
                fail();
            if (c >= 0 && (im->red[c] != r || im->green[c] != g || im->blue[c] != b ||
                           im->slotFree[c] || c >= im->colorCount))
                fail();
            break;
        }
        case 3:
            zelImageColorDeallocate(im, in.number(-8, 300));
            break;
        case 4: {
            const int r = in.number(-300, 300), g = in.number(-300, 300), b = in.number(-300, 300);
            int c = 0;
            switch (in.byte() % 4) {
            case 0:
                c = zelImageColorExact(im, r, g, b);
                if (c >= 0 && (im->red[c] != r || im->green[c] != g || im->blue[c] != b))
                    fail();
                break;
            case 1:
                c = zelImageColorClosest(im, r, g, b);
                break;
            case 2:
                c = zelImageColorResolve(im, r, g, b);
                break;
            default:
                c = zelImageColorClosestHWB(im, r, g, b);
                break;
            }
            if (c < -1 || c > 255)
                fail();
            break;
        }
        case 5:
            zelImageColorTransparent(im, in.number(-8, 300));
            break;
        case 6:
            zelImageInterlace(im, in.number(-2, 2));
            break;
        case 7: {
            const int count = in.byte() % 9;
            style.clear();
            for (int i = 0; i < count; i++)
                style.push_back(colorFrom(in));
            // An empty style is set from a valid pointer all the same.
            style.push_back(0);
            zelImageSetStyle(im, style.data(), count);
            break;
        }
        case 8:
            zelImageSetBrush(im, other);
            break;
        case 9:
            zelImageSetTile(im, other);
            break;
        case 10:
        case 11:
        case 12:
        case 13: {
            int a[9];
            for (int i = 0; i < 4; i++)
                a[i] = coordFrom(in);
            for (int i = 4; i < 8; i++)
                a[i] = in.number(-8, 80);
            a[8] = in.number(-20, 120);
            using zel::detail::CopyKind;
            const CopyKind kinds[] = {CopyKind::copy, CopyKind::merge, CopyKind::mergeGray,
                                      CopyKind::copy};
            copyBothWays(kinds[op % 16 - 10], op % 16 == 13, im, other, a);
            break;
        }
        case 14: {
            const int diff = zelImageCompare(im, other);
            if (im == other && diff != 0)
                fail();
            break;
        }
        default:
            zelImagePaletteCopy(im, other);
            break;
        }
        for (auto *image : images)
            checkImage(image);
    }
    for (auto *image : images)
        zelImageDestroy(image);
    return 0;
}
