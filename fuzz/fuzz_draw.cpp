// Image core: a byte-coded sequence of palette, pixel, style, brush, tile,
// thickness, anti-aliasing, blending, drawing, filling, bitmap-text, copy and
// compare calls with arbitrary
// integer arguments on three small images, palette or RGBA, that serve one
// another as brush, tile and copy source. Shapes, fills and copies of modest size also run
// through the plain reference walks on clones, and both results must agree.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "zel.h"
#include "core/detail.h"
#include "draw/draw.h"

namespace {

constexpr int kImages = 3;
constexpr int kMaxSide = 40;
constexpr int kSpecialReach = 600;
constexpr int kSpecialTurns = 1000;
// Shapes drawn per input at most: with large brushes every shape may cost
// millions of pixel writes, in both walks.
constexpr int kMaxShapes = 40;

void fail() { std::abort(); }

// Palette indices most of the time, then special colours and stray values,
// and any packed colour (every int is one on an RGBA image).
int colorFrom(zelfuzz::Input &in) {
    const uint8_t kind = in.byte();
    if (kind < 0xB0)
        return in.byte();
    if (kind < 0xF0)
        return -1 - (kind % 7); // -1 .. -7
    if (kind >= 0xF8)
        return in.s32();
    return in.number(-300, 300);
}

int coordFrom(zelfuzz::Input &in) { return in.number(-64, 100); }

zelImagePtr cloneImage(zelImagePtr im) {
    zelImagePtr copy = im->isRGBA ? zelImageCreateRGBA(im->width, im->height)
                                  : zelImageCreate(im->width, im->height);
    if (copy == nullptr)
        fail();
    for (int y = 0; y < im->height; y++) {
        if (im->isRGBA)
            std::memcpy(copy->rgbaPixels[y], im->rgbaPixels[y],
                        static_cast<size_t>(im->width) * sizeof(uint32_t));
        else
            std::memcpy(copy->pixels[y], im->pixels[y], static_cast<size_t>(im->width));
    }
    copy->blending = im->blending;
    copy->colorCount = im->colorCount;
    std::memcpy(copy->red, im->red, sizeof im->red);
    std::memcpy(copy->green, im->green, sizeof im->green);
    std::memcpy(copy->blue, im->blue, sizeof im->blue);
    std::memcpy(copy->slotFree, im->slotFree, sizeof im->slotFree);
    copy->transparent = im->transparent;
    copy->interlace = im->interlace;
    copy->thickness = im->thickness;
    copy->antiAliasColor = im->antiAliasColor;
    // The drawing state too: a clone draws exactly as the original would.
    // An image that is its own brush or tile gets the clone in its place.
    copy->brush = im->brush == im ? copy : im->brush;
    copy->tile = im->tile == im ? copy : im->tile;
    std::memcpy(copy->brushColorMap, im->brushColorMap, sizeof im->brushColorMap);
    std::memcpy(copy->tileColorMap, im->tileColorMap, sizeof im->tileColorMap);
    if (im->styleColors != nullptr) {
        const int n = im->styleCount > 0 ? im->styleCount : 0;
        zelImageSetStyle(copy, im->styleColors, n);
        copy->styleIndex = im->styleIndex;
    }
    return copy;
}

void requireSame(zelImagePtr a, zelImagePtr b) {
    if (a->colorCount != b->colorCount || a->transparent != b->transparent)
        fail();
    for (int i = 0; i < a->colorCount; i++)
        if (a->red[i] != b->red[i] || a->green[i] != b->green[i] ||
            a->blue[i] != b->blue[i] || (a->slotFree[i] != 0) != (b->slotFree[i] != 0))
            fail();
    if (a->isRGBA != b->isRGBA || a->blending != b->blending)
        fail();
    for (int y = 0; y < a->height; y++)
        if (a->isRGBA ? std::memcmp(a->rgbaPixels[y], b->rgbaPixels[y],
                                    static_cast<size_t>(a->width) * sizeof(uint32_t)) != 0
                      : std::memcmp(a->pixels[y], b->pixels[y], static_cast<size_t>(a->width)) != 0)
            fail();
}

bool modestArgs(const int *a, int n, int bound) {
    for (int i = 0; i < n; i++)
        if (a[i] <= -bound || a[i] >= bound)
            return false;
    return true;
}

void checkImage(zelImagePtr im) {
    if (im->colorCount < 0 || im->colorCount > zelPaletteSize)
        fail();
    if (im->isRGBA && (im->pixels != nullptr || im->colorCount != 0 ||
                       (im->blending != zelBlendOver && im->blending != zelBlendReplace)))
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
    // The reference walks are those of palette images; copies with an RGBA
    // image on either side only run the public call.
    modest = modest && !dst->isRGBA && !src->isRGBA;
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

// The drawing operations, public and reference, over one argument array.
enum Shape {
    line,
    dashed,
    rect,
    filledRect,
    polygon,
    filledPolygon,
    arc,
    fillBorder,
    fill,
    filledEllipse,
    ellipse,
    filledArc,
    rounded,
    filledRounded,
    shapeCount
};

void drawShape(bool reference, Shape shape, zelImagePtr im, const int *a,
               const std::vector<zelPoint> &points, int n) {
    namespace d = zel::detail;
    const zelPoint *p = points.data();
    switch (shape) {
    case line:
        (reference ? d::lineReference : zelImageLine)(im, a[0], a[1], a[2], a[3], a[4]);
        break;
    case dashed:
        (reference ? d::dashedLineReference : zelImageDashedLine)(im, a[0], a[1], a[2], a[3],
                                                                  a[4]);
        break;
    case rect:
        (reference ? d::rectangleReference : zelImageRectangle)(im, a[0], a[1], a[2], a[3], a[4]);
        break;
    case filledRect:
        (reference ? d::filledRectangleReference : zelImageFilledRectangle)(im, a[0], a[1], a[2],
                                                                            a[3], a[4]);
        break;
    case polygon:
        (reference ? d::polygonReference : zelImagePolygon)(im, p, n, a[4]);
        break;
    case filledPolygon:
        (reference ? d::filledPolygonReference : zelImageFilledPolygon)(im, p, n, a[4]);
        break;
    case arc:
        (reference ? d::arcReference : zelImageArc)(im, a[0], a[1], a[2], a[3], a[5], a[6], a[4]);
        break;
    case fillBorder:
        (reference ? d::fillToBorderReference : zelImageFillToBorder)(im, a[0], a[1], a[5], a[4]);
        break;
    case fill:
        (reference ? d::fillReference : zelImageFill)(im, a[0], a[1], a[4]);
        break;
    case filledEllipse:
        (reference ? d::filledEllipseReference : zelImageFilledEllipse)(im, a[0], a[1], a[2], a[3],
                                                                        a[4]);
        break;
    case ellipse:
        (reference ? d::ellipseReference : zelImageEllipse)(im, a[0], a[1], a[2], a[3], a[4]);
        break;
    case filledArc:
        (reference ? d::filledArcReference : zelImageFilledArc)(im, a[0], a[1], a[2], a[3], a[5],
                                                                a[6], a[4], a[7]);
        break;
    case rounded:
        zelImageRoundedRectangle(im, a[0], a[1], a[2], a[3], a[7], a[4]);
        break;
    case filledRounded:
        zelImageFilledRoundedRectangle(im, a[0], a[1], a[2], a[3], a[7], a[4]);
        break;
    case shapeCount:
        break;
    }
}

void shapeBothWays(Shape shape, zelImagePtr im, zelfuzz::Input &in) {
    int a[8];
    const bool sized = shape == arc || shape == filledEllipse || shape == ellipse ||
                       shape == filledArc;
    for (int i = 0; i < 4; i++)
        a[i] = sized && i >= 2 ? in.number(-8, 120) : coordFrom(in);
    a[4] = colorFrom(in);
    a[5] = shape == fillBorder ? colorFrom(in) : in.number(-400, 800);
    a[6] = in.number(-400, 800);
    a[7] = in.number(-4, 40); // arc style or corner radius
    // Now and then the int limits, which only the public calls get.
    if (in.byte() == 0xFF)
        for (int i = 0; i < 7; i++)
            a[i] = (in.byte() & 1) ? INT_MAX : INT_MIN;
    int n = 0;
    std::vector<zelPoint> points;
    if (shape == polygon || shape == filledPolygon) {
        n = static_cast<int>(in.byte() % 14) - 1;
        for (int i = 0; i < n; i++)
            points.push_back({coordFrom(in), coordFrom(in)});
        // A valid pointer even for no points; exactly n points otherwise,
        // so that reading past them is caught.
        if (points.empty())
            points.push_back({0, 0});
        points.shrink_to_fit();
    }
    // Special colours take the plain walk over every pixel of the shape,
    // inside the image or not (a style advances per visited pixel), so
    // their shapes are held to a size that walk can cover quickly; plain
    // colours get the extreme coordinates.
    if (a[4] < 0 && a[4] != zelColorAntiAliased) {
        for (int i = 0; i < 4; i++)
            a[i] = std::clamp(a[i], -kSpecialReach, kSpecialReach);
        // Likewise an arc goes round once per 360 degrees between its
        // angles, and each turn advances the style.
        if (shape == arc)
            for (int i = 5; i < 7; i++)
                a[i] = std::clamp(a[i], -kSpecialTurns, kSpecialTurns);
        for (auto &point : points) {
            point.x = std::clamp(point.x, -kSpecialReach, kSpecialReach);
            point.y = std::clamp(point.y, -kSpecialReach, kSpecialReach);
        }
    }
    // The reference of a thick shape tests every pixel of its box.
    bool modest = modestArgs(a, 4, 400) && modestArgs(a + 5, 2, 2000) && im->thickness <= 12;
    for (int i = 0; i < n; i++)
        modest = modest && modestArgs(&points[static_cast<size_t>(i)].x, 2, 400);
    // The plain walks stamp the brush at every visited pixel, clipped or
    // not; keep them to sizes a fuzzing run can afford.
    const bool largeBrush = im->brush != nullptr && im->brush->width * im->brush->height > 64;
    if (largeBrush)
        modest = modest && modestArgs(a, 4, 120);
    // A thick shape stamps a brush at every pixel it covers in every
    // segment, whatever the path (an arc has 360 segments a turn): a large
    // brush over a thickness covering the image costs some 10^9 writes.
    const bool stamps = a[4] == zelColorBrushed || a[4] == zelColorStyledBrushed ||
                        a[4] == zelColorStyled; // a style may name the brush
    if (largeBrush && stamps && im->thickness > 12)
        return;
    zelImagePtr ref = modest ? cloneImage(im) : nullptr;
    drawShape(false, shape, im, a, points, n);
    if (ref == nullptr)
        return;
    drawShape(true, shape, ref, a, points, n);
    requireSame(im, ref);
    if (im->styleIndex != ref->styleIndex)
        fail();
    zelImageDestroy(ref);
}

// A small bitmap font built from the input: up to 4 glyphs of up to 9 x 9.
struct FuzzFont {
    std::vector<char> bits;
    zelBitmapFont font{};
};

void bitmapText(zelImagePtr im, const FuzzFont &f, zelfuzz::Input &in) {
    auto *font = const_cast<zelBitmapFont *>(&f.font);
    const int x = coordFrom(in), y = coordFrom(in), color = colorFrom(in);
    const uint8_t kind = in.byte();
    switch (kind % 6) {
    case 0:
        zelImageChar(im, font, x, y, in.number(-4, 300), color);
        break;
    case 1:
        zelImageCharUp(im, font, x, y, in.number(-4, 300), color);
        break;
    case 2:
    case 3: {
        std::vector<char> text;
        for (int n = in.byte() % 12; n > 0; n--)
            text.push_back(static_cast<char>(in.byte() | 1));
        text.push_back(0);
        (kind % 6 == 2 ? zelImageString : zelImageStringUp)(im, font, x, y, text.data(), color);
        break;
    }
    default: {
        std::vector<unsigned short> text;
        for (int n = in.byte() % 12; n > 0; n--)
            text.push_back(static_cast<unsigned short>(in.u16() | 1));
        text.push_back(0);
        if (strlen16(text.data()) != static_cast<int>(text.size()) - 1)
            fail();
        (kind % 6 == 4 ? zelImageString16 : zelImageStringUp16)(im, font, x, y, text.data(),
                                                                 color);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zelfuzz::Input in(data, size);
    zelImagePtr images[kImages] = {};
    for (auto &im : images) {
        const int w = 1 + in.byte() % kMaxSide;
        // The top bit of the height's byte makes an RGBA image.
        const uint8_t hb = in.byte();
        const int h = 1 + hb % kMaxSide;
        im = hb & 0x80 ? zelImageCreateRGBA(w, h) : zelImageCreate(w, h);
        if (im == nullptr)
            fail();
    }
    FuzzFont font;
    font.font.glyphCount = 1 + in.byte() % 4;
    font.font.firstCode = in.number(-4, 260);
    font.font.glyphWidth = 1 + in.byte() % 9;
    font.font.glyphHeight = 1 + in.byte() % 9;
    font.bits.resize(static_cast<size_t>(font.font.glyphCount * font.font.glyphWidth *
                                         font.font.glyphHeight));
    for (auto &bit : font.bits)
        bit = static_cast<char>(in.byte() & 1);
    font.font.glyphBits = font.bits.data();

    std::vector<int> style;
    int shapes = 0;
    while (!in.empty()) {
        const uint8_t op = in.byte();
        zelImagePtr im = images[in.byte() % kImages];
        zelImagePtr other = images[in.byte() % kImages];
        switch (op % 33) {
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
            if (im->isRGBA) {
                if (p != (inside ? static_cast<int>(im->rgbaPixels[y][x]) : zelRGBA(0, 0, 0, 0)))
                    fail();
                break;
            }
            if (p < 0 || p > 255 || (inside && p != im->pixels[y][x]))
                fail();
            break;
        }
        case 2: {
            const int r = in.number(-300, 300), g = in.number(-300, 300), b = in.number(-300, 300);
            const int c = zelImageColorAllocate(im, r, g, b);
            if (im->isRGBA) {
                if (c != zelRGB(r, g, b))
                    fail();
                break;
            }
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
            if (im->isRGBA) {
                // Every lookup gives the packed colour.
                int (*const lookups[])(zelImagePtr, int, int, int) = {
                    zelImageColorExact, zelImageColorClosest, zelImageColorResolve,
                    zelImageColorClosestHWB};
                if (lookups[in.byte() % 4](im, r, g, b) != zelRGB(r, g, b))
                    fail();
                break;
            }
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
            if (in.byte() & 1)
                zelImageSetBlending(im, in.number(-1, 2));
            else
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
            copyBothWays(kinds[op % 33 - 10], op % 33 == 13, im, other, a);
            break;
        }
        case 14: {
            const int diff = zelImageCompare(im, other);
            if (im == other && diff != 0)
                fail();
            break;
        }
        case 15:
            zelImagePaletteCopy(im, other);
            break;
        case 16:
            bitmapText(im, font, in);
            break;
        default:
            if (op % 33 >= 17 + shapeCount)
                break;
            if (++shapes > kMaxShapes)
                break;
            shapeBothWays(static_cast<Shape>(op % 33 - 17), im, in);
            break;
        case 17 + shapeCount:
            zelImageSetThickness(im, (in.byte() & 0x80) ? in.number(INT_MIN, INT_MAX)
                                                        : in.number(-2, 14));
            break;
        case 18 + shapeCount:
            zelImageSetAntiAliased(im, in.number(-3, 260));
            break;
        }
        for (auto *image : images)
            checkImage(image);
    }
    for (auto *image : images)
        zelImageDestroy(image);
    return 0;
}
