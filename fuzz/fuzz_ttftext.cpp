// TrueType text in a real font: fuzzed text bytes, point size, angle,
// colour and origin. Measuring (no image) and drawing must give the same
// result, and drawing must leave the palette consistent. A first drawing has
// one of its allocations refused (chosen from the input): it must fail with
// the rectangle untouched or give the same rectangle as the others.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_input.h"
#include "zel.h"
#include "core/detail.h"

namespace {

constexpr const char *kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kSide = 64;

void fail() { std::abort(); }

double sizeFrom(zelfuzz::Input &in) {
    const uint8_t kind = in.byte();
    if (kind < 0xF8)
        return (in.u16() % 1200) / 10.0; // 0 to 120 points in tenths
    static const double odd[] = {0.0, -1.0, -40.0, 0.01, 1e-300, 300.0, 0.5, 1.0};
    return odd[kind - 0xF8];
}

double angleFrom(zelfuzz::Input &in) {
    const uint8_t kind = in.byte();
    if (kind < 0xF8)
        return in.s16() / 1000.0; // about -33 to 33 radians
    static const double odd[] = {0.0, -1.570796, 1.570796, 3.141592653589793, 1e9, -1e-9,
                                 6.283185307179586, 100000.0};
    return odd[kind - 0xF8];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zelfuzz::Input in(data, size);
    const double pointSize = sizeFrom(in);
    const double angle = angleFrom(in);
    const int foreground = in.number(-300, 300);
    const int x = in.number(-100, 200);
    const int y = in.number(-100, 200);
    const int background = in.byte() % 4;
    size_t n = 0;
    const uint8_t *bytes = in.rest(&n);
    const std::vector<char> text(bytes, bytes + n);
    std::vector<char> terminated(text);
    terminated.push_back(0);

    zelImagePtr im = zelImageCreate(kSide, kSide);
    if (im == nullptr)
        fail();
    // A few colours, so that blending meets a palette that is not empty.
    for (int i = 0; i <= background; i++)
        zelImageColorAllocate(im, 255 - 80 * i, 40 * i, 255);
    zelImagePtr refusedImage = zelImageCreate(kSide, kSide);
    if (refusedImage == nullptr)
        fail();
    int refusedRect[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    zel::detail::failAllocation(1 + static_cast<long>(zelfuzz::inputHash(data, size) % 48));
    const char *refused = zelImageStringTTF(refusedImage, refusedRect, foreground, kFont,
                                            pointSize, angle, x, y, terminated.data());
    zel::detail::stopAllocationFailures();
    zelImageDestroy(refusedImage);

    int measured[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int drawn[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const char *first =
        zelImageStringTTF(nullptr, measured, foreground, kFont, pointSize, angle, x, y,
                          terminated.data());
    const char *second =
        zelImageStringTTF(im, drawn, foreground, kFont, pointSize, angle, x, y,
                          terminated.data());
    if ((first == nullptr) != (second == nullptr))
        fail();
    if (first != nullptr && std::strcmp(first, second) != 0)
        fail();
    if (std::memcmp(measured, drawn, sizeof measured) != 0)
        fail();
    static const int untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (refused != nullptr ? std::memcmp(refusedRect, untouched, sizeof untouched) != 0
                           : first == nullptr &&
                                 std::memcmp(refusedRect, drawn, sizeof drawn) != 0)
        fail();
    if (im->colorCount < 0 || im->colorCount > zelPaletteSize)
        fail();
    zelImageDestroy(im);
    // An RGBA image takes the same text with the same outcome and box.
    zelImagePtr rgba = zelImageCreateRGBA(kSide, kSide);
    if (rgba == nullptr)
        fail();
    int onRgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const char *third =
        zelImageStringTTF(rgba, onRgba, foreground, kFont, pointSize, angle, x, y,
                          terminated.data());
    if ((first == nullptr) != (third == nullptr) ||
        (first != nullptr && std::strcmp(first, third) != 0) ||
        std::memcmp(measured, onRgba, sizeof measured) != 0)
        fail();
    zelImageDestroy(rgba);
    return 0;
}
