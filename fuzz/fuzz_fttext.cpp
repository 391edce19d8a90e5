// Shaped text: fuzzed text bytes, font list, options, point size, angle,
// colour and origin through zelImageStringFTEx. Measuring (no image) and
// drawing must give the same result, and drawing must leave the palette
// consistent.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "zel.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_FUZZ_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_FUZZ_LSAN 1
#endif
#endif
#ifdef ZEL_FUZZ_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr int kSide = 64;

// Fallback lists over the Debian fonts the suite installs, and entries that
// fail.
const char *const kFontLists[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf;"
    "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf",
    "/nonexistent.ttf;/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf;"
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSerif.ttf;/usr/share/fonts/truetype/kacst/KacstBook.ttf",
    "/nonexistent.ttf",
    "DejaVu Sans:bold;VL Gothic",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf;"
    "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
};

void fail() { std::abort(); }

// fontconfig keeps a few bytes of its configuration where the leak checker
// cannot see them until the configuration is released (at exit). Loading it
// once with the checker looking away keeps them out of the per-input checks.
bool loadFontconfig() {
#ifdef ZEL_FUZZ_LSAN
    __lsan_disable();
#endif
    int rect[8];
    zelImageStringFT(nullptr, rect, 1, "DejaVu Sans", 12.0, 0.0, 0, 0, "x");
#ifdef ZEL_FUZZ_LSAN
    __lsan_enable();
#endif
    return true;
}

double sizeFrom(zelfuzz::Input &in) {
    const uint8_t kind = in.byte();
    if (kind < 0xF8)
        return (in.u16() % 1200) / 10.0; // 0 to 120 points in tenths
    static const double odd[] = {0.0, -1.0, NAN, 0.01, 1e-300, 300.0, 0.5, 1e12};
    return odd[kind - 0xF8];
}

double angleFrom(zelfuzz::Input &in) {
    const uint8_t kind = in.byte();
    if (kind < 0xF8)
        return in.s16() / 1000.0; // about -33 to 33 radians
    static const double odd[] = {0.0, -1.570796, 1.570796, 3.141592653589793, 1e9, -1e-9,
                                 INFINITY, NAN};
    return odd[kind - 0xF8];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool fontconfigLoaded = loadFontconfig();
    (void)fontconfigLoaded;
    zelfuzz::Input in(data, size);
    const double pointSize = sizeFrom(in);
    const double angle = angleFrom(in);
    const int foreground = in.number(-300, 300);
    const int x = in.number(-100, 200);
    const int y = in.number(-100, 200);
    const char *fonts = kFontLists[in.byte() % (sizeof kFontLists / sizeof kFontLists[0])];
    zelTextOptions options{};
    options.flags = static_cast<unsigned>(in.u16());
    static const double spacings[] = {1.0, 0.0, -2.0, 2.5, NAN, 1e300, 0.25, 1e-300};
    options.lineSpacing = spacings[in.byte() % 8];
    options.hdpi = in.number(-10, 600);
    options.vdpi = in.number(-10, 600);
    static const char *const languages[] = {"ar", "ja", "", "x-\xff\xfe", "hi", nullptr};
    options.language = languages[in.byte() % 6];
    options.direction = in.number(-1, 3);
    size_t n = 0;
    const uint8_t *bytes = in.rest(&n);
    std::vector<char> terminated(bytes, bytes + n);
    terminated.push_back(0);

    zelImagePtr im = zelImageCreate(kSide, kSide);
    if (im == nullptr)
        fail();
    zelImageColorAllocate(im, 250, 250, 240);
    zelImageColorAllocate(im, 20, 0, 90);
    int measured[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int drawn[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const char *first = zelImageStringFTEx(nullptr, measured, foreground, fonts, pointSize,
                                           angle, x, y, terminated.data(), &options);
    const char *second = zelImageStringFTEx(im, drawn, foreground, fonts, pointSize, angle, x,
                                            y, terminated.data(), &options);
    if ((first == nullptr) != (second == nullptr))
        fail();
    if (first != nullptr && std::strcmp(first, second) != 0)
        fail();
    if (std::memcmp(measured, drawn, sizeof measured) != 0)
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
        zelImageStringFTEx(rgba, onRgba, foreground, fonts, pointSize, angle, x, y,
                           terminated.data(), &options);
    if ((first == nullptr) != (third == nullptr) ||
        (first != nullptr && std::strcmp(first, third) != 0) ||
        std::memcmp(measured, onRgba, sizeof measured) != 0)
        fail();
    zelImageDestroy(rgba);
    return 0;
}
