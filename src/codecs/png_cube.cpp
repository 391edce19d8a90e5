// libpng's full quantising table, built the way png_set_quantize builds it:
// every palette entry in turn claims each cell it is strictly nearer to,
// by libpng's measure (the largest channel difference plus the sum of the
// three), so that of equal entries the first keeps the cell. Built per
// read, that table costs 216 x 32768 steps; the cube's is built once here.
#include "codecs/png_cube.h"

#include <array>
#include <cstdint>

namespace zel::detail::png {

namespace {

constexpr int kCubeLevels = 6;
constexpr int kCubeStep = 51;
constexpr int kCubeSize = kCubeLevels * kCubeLevels * kCubeLevels;
constexpr int kRedCells = 1 << kQuantizeRedBits;
constexpr int kGreenCells = 1 << kQuantizeGreenBits;
constexpr int kBlueCells = 1 << kQuantizeBlueBits;
constexpr unsigned char kFar = 0xff;

struct Lookup {
    std::array<unsigned char, kQuantizeCells> entry{};
    std::array<unsigned char, kQuantizeCells> distance{};
};

int difference(int a, int b) { return a > b ? a - b : b - a; }

// Entry index claims every cell strictly nearer to colour than before.
void claim(Lookup &t, const png_color &colour, unsigned char index) {
    const int r = colour.red >> (8 - kQuantizeRedBits);
    const int g = colour.green >> (8 - kQuantizeGreenBits);
    const int b = colour.blue >> (8 - kQuantizeBlueBits);
    for (int ir = 0; ir < kRedCells; ir++) {
        const int dr = difference(ir, r);
        const int indexR = ir << (kQuantizeGreenBits + kQuantizeBlueBits);
        for (int ig = 0; ig < kGreenCells; ig++) {
            const int dg = difference(ig, g);
            const int dt = dr + dg;
            const int dm = dr > dg ? dr : dg;
            const int indexG = indexR | (ig << kQuantizeBlueBits);
            for (int ib = 0; ib < kBlueCells; ib++) {
                const int cell = indexG | ib;
                const int db = difference(ib, b);
                const int d = (dm > db ? dm : db) + dt + db;
                if (d < t.distance[static_cast<std::size_t>(cell)]) {
                    t.distance[static_cast<std::size_t>(cell)] = static_cast<unsigned char>(d);
                    t.entry[static_cast<std::size_t>(cell)] = index;
                }
            }
        }
    }
}

Lookup buildCube() {
    Lookup t;
    t.distance.fill(kFar);
    int i = 0;
    for (int r = 0; r < kCubeLevels; r++)
        for (int g = 0; g < kCubeLevels; g++)
            for (int b = 0; b < kCubeLevels; b++, i++) {
                const png_color c = {static_cast<png_byte>(r * kCubeStep),
                                     static_cast<png_byte>(g * kCubeStep),
                                     static_cast<png_byte>(b * kCubeStep)};
                claim(t, c, static_cast<unsigned char>(i));
            }
    return t;
}

const Lookup &cube() {
    static const Lookup table = buildCube();
    return table;
}

} // namespace

const unsigned char *cubeLookup() { return cube().entry.data(); }

void cubeLookupAfter(const png_color &first, unsigned char *table) {
    // Entry 0 claims first, so the cube's entries keep only the cells they
    // are strictly nearer to: cells where first is at most the cube's best.
    const Lookup &c = cube();
    const int r = first.red >> (8 - kQuantizeRedBits);
    const int g = first.green >> (8 - kQuantizeGreenBits);
    const int b = first.blue >> (8 - kQuantizeBlueBits);
    for (int ir = 0; ir < kRedCells; ir++) {
        const int dr = difference(ir, r);
        for (int ig = 0; ig < kGreenCells; ig++) {
            const int dg = difference(ig, g);
            const int dm = dr > dg ? dr : dg;
            for (int ib = 0; ib < kBlueCells; ib++) {
                const auto cell = static_cast<std::size_t>(
                    ir << (kQuantizeGreenBits + kQuantizeBlueBits) | ig << kQuantizeBlueBits | ib);
                const int db = difference(ib, b);
                const int d = (dm > db ? dm : db) + dr + dg + db;
                table[cell] = d <= c.distance[cell] ? 0 : static_cast<unsigned char>(c.entry[cell] + 1);
            }
        }
    }
    static_assert(kCubeSize + 1 <= 256);
}

void quantizeRow(const unsigned char *rgb, unsigned char *out, std::size_t width,
                 const unsigned char *table) {
    for (std::size_t x = 0; x < width; x++, rgb += 3) {
        const unsigned cell = static_cast<unsigned>(rgb[0] >> (8 - kQuantizeRedBits))
                                  << (kQuantizeGreenBits + kQuantizeBlueBits) |
                              static_cast<unsigned>(rgb[1] >> (8 - kQuantizeGreenBits))
                                  << kQuantizeBlueBits |
                              static_cast<unsigned>(rgb[2] >> (8 - kQuantizeBlueBits));
        out[x] = table[cell];
    }
}

} // namespace zel::detail::png
