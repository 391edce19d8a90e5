// badge: a round badge with rotated TrueType text and a corner ribbon, in
// C++ with the owning handles of zel.hpp.
//
//   badge [output.png]      (default badge.png)
//
// Rotated text is centred by measuring it first: the measured rectangle's
// corners are rotated with the text, so their midpoint is the text's centre
// whatever the angle.
#include <cstdio>
#include <numbers>
#include <string_view>

#include "zel.hpp"

namespace {

constexpr const char *boldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr int size = 240;

// Draws text turned by angle radians (counter-clockwise) with the centre of
// its rectangle at (cx, cy). Null on success, else the library's message.
const char *centredText(zelImagePtr im, int color, double points, double angle,
                        int cx, int cy, std::string_view text) {
    zel::TextRect r{};
    if (const char *err =
            zel::stringTTF(nullptr, r, color, boldFont, points, angle, 0, 0, text))
        return err;
    const int midX = (r[0] + r[2] + r[4] + r[6]) / 4;
    const int midY = (r[1] + r[3] + r[5] + r[7]) / 4;
    return zel::stringTTF(im, r, color, boldFont, points, angle, cx - midX,
                          cy - midY, text);
}

} // namespace

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "badge.png";

    zel::Image image = zel::createImage(size, size);
    if (!image) {
        std::fputs("out of memory\n", stderr);
        return 1;
    }
    zelImagePtr im = image.get();
    zelImageColorAllocate(im, 255, 255, 255); // background: index 0
    const int ring = zelImageColorAllocate(im, 150, 20, 40);
    const int face = zelImageColorAllocate(im, 215, 45, 60);
    const int gold = zelImageColorAllocate(im, 250, 200, 60);
    const int white = zelImageColorAllocate(im, 255, 255, 255);
    const int ribbon = zelImageColorAllocate(im, 30, 90, 160);

    // The disc: a circle outline, filled up to it, then an inner ring.
    const int c = size / 2;
    zelImageArc(im, c, c, 200, 200, 0, 360, ring);
    zelImageFillToBorder(im, c, c, ring, ring);
    zelImageArc(im, c, c, 170, 170, 0, 360, gold);
    zelImageFillToBorder(im, c, c, gold, face);

    // A band of zigzag teeth around the edge, as on a seal.
    constexpr int teeth = 24;
    for (int i = 0; i < teeth; i++) {
        const int a = i * 360 / teeth;
        const int b = a + 360 / teeth / 2;
        const zelPoint tooth[] = {
            {c + zelCosT[a] * 100 / 1024, c + zelSinT[a] * 100 / 1024},
            {c + zelCosT[b] * 112 / 1024, c + zelSinT[b] * 112 / 1024},
            {c + zelCosT[(b + 7) % 360] * 100 / 1024, c + zelSinT[(b + 7) % 360] * 100 / 1024},
        };
        zel::filledPolygon(im, tooth, ring);
    }

    // The ribbon across the top right corner: a band at 45 degrees.
    const zelPoint band[] = {{120, 0}, {170, 0}, {size, 70}, {size, 120}};
    zel::filledPolygon(im, band, ribbon);

    const char *err = centredText(im, white, 30, std::numbers::pi / 12, c, c - 8, "SALE");
    if (!err)
        err = centredText(im, gold, 14, std::numbers::pi / 12, c + 6, c + 28, "50% OFF");
    // The ribbon runs down to the right: a clockwise turn, so a negative angle.
    if (!err)
        err = centredText(im, white, 11, -std::numbers::pi / 4, 192, 47, "NEW");
    if (err) {
        std::fprintf(stderr, "badge: %s\n", err);
        return 1;
    }

    const zel::Buffer png = zel::pngBytes(im);
    FILE *out = std::fopen(path, "wb");
    if (!png || !out) {
        std::fprintf(stderr, "badge: cannot write %s\n", path);
        if (out)
            std::fclose(out);
        return 1;
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "badge: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
