// Font files: a few header bytes choose sizes, angles and a text; the rest
// of the input is written to a file of its own and used as the font, first
// to measure the text and then to draw it. Measuring and drawing must agree
// on the outcome and on the rectangle. Before them, a measurement that opens
// the font has one of its allocations refused (chosen from the input): it
// must fail with the rectangle untouched, or give the rectangle that the
// undisturbed calls give.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "zel.h"
#include "core/detail.h"

namespace {

constexpr int kSide = 48;

// Texts for every decoding path: ASCII with line breaks, UTF-8 and
// character references, Big5 and Shift_JIS byte pairs, bytes no map knows.
const char *const kTexts[] = {
    "Hello, Qyjpqg",
    "A\nB\r\nC",
    "\xc3\xa9\xe2\x82\xac&#65;&#12354;&#1114111;&#99999999999;",
    "\xa4\x40\xb1\x60 \x82\xa0\x83\x41",
    "\x01\x7f\xff\xfe\xf0\x90\x80",
    "",
};

void fail() { std::abort(); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zelfuzz::Input in(data, size);
    const int trials = 1 + in.byte() % 3;
    double sizes[3], angles[3];
    for (int i = 0; i < trials; i++) {
        sizes[i] = (in.u16() % 800) / 8.0; // 0 to 100 points
        angles[i] = (static_cast<int>(in.byte()) - 128) / 20.0;
    }
    const char *text = kTexts[in.byte() % (sizeof kTexts / sizeof kTexts[0])];

    // Each input is a new file: the font cache keys fonts by path, so a
    // path is never used for two different fonts.
    static unsigned long serial = 0;
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/zelfuzz-font-%ld-%lu.ttf",
                  static_cast<long>(getpid()), serial++);
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr)
        return 0;
    size_t n = 0;
    const uint8_t *font = in.rest(&n);
    if (n > 0 && std::fwrite(font, 1, n, file) != n)
        fail();
    std::fclose(file);

    zelImagePtr im = zelImageCreate(kSide, kSide);
    if (im == nullptr)
        fail();
    zelImageColorAllocate(im, 255, 255, 255);
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    int refusedRect[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
    zel::detail::failAllocation(1 + static_cast<long>(zelfuzz::inputHash(data, size) % 64));
    const char *refused =
        zelImageStringTTF(nullptr, refusedRect, black, path, sizes[0], angles[0], 4, 30, text);
    zel::detail::stopAllocationFailures();
    if (refused != nullptr)
        for (int v : refusedRect)
            if (v != -7)
                fail();
    for (int i = 0; i < trials; i++) {
        int measured[8] = {}, drawn[8] = {};
        const char *first =
            zelImageStringTTF(nullptr, measured, black, path, sizes[i], angles[i], 4, 30, text);
        const char *second =
            zelImageStringTTF(im, drawn, black, path, sizes[i], angles[i], 4, 30, text);
        if ((first == nullptr) != (second == nullptr))
            fail();
        if (first != nullptr && std::strcmp(first, second) != 0)
            fail();
        if (first == nullptr && std::memcmp(measured, drawn, sizeof measured) != 0)
            fail();
        if (i == 0 && refused == nullptr && first == nullptr &&
            std::memcmp(refusedRect, measured, sizeof measured) != 0)
            fail();
    }
    zelImageDestroy(im);
    unlink(path);
    return 0;
}
