// The codecs' scan for the palette slots pixels use, against a plain set of
// every value seen: with 16-byte and (where the processor has them) 32-byte
// vectors, marking rows in place and while copying them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/slot_scan.h"

namespace {

std::uint32_t nextRandom(std::uint32_t &seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Rows drawn as a chart is: runs of few values, most rows copied from the
// one above with a pixel or a short run changed anywhere, a row of noise
// now and then.
std::vector<unsigned char> drawnRows(std::size_t width, std::size_t height, int values,
                                     std::uint32_t &seed) {
    std::vector<unsigned char> pixels(width * height);
    for (std::size_t y = 0; y < height; y++) {
        unsigned char *row = &pixels[y * width];
        const std::uint32_t kind = nextRandom(seed) % 8;
        if (y > 0 && kind < 6) {
            std::memcpy(row, row - width, width);
            const std::size_t at = nextRandom(seed) % width;
            const std::size_t run = 1 + nextRandom(seed) % 3;
            for (std::size_t x = at; x < at + run && x < width; x++)
                row[x] = static_cast<unsigned char>(nextRandom(seed) % values);
        } else {
            std::size_t left = 0;
            unsigned char value = 0;
            for (std::size_t x = 0; x < width; x++) {
                if (left-- == 0) {
                    value = static_cast<unsigned char>(nextRandom(seed) % values);
                    left = kind == 7 ? 0 : nextRandom(seed) % 70;
                }
                row[x] = value;
            }
        }
    }
    return pixels;
}

TEST(SlotScan, FindsEveryValueWithEitherVectorWidth) {
    std::uint32_t seed = 2024;
    for (std::size_t width : {1u, 15u, 16u, 17u, 33u, 63u, 64u, 65u, 66u, 97u, 128u, 129u, 200u,
                              257u, 1000u})
        for (int values : {2, 16, 200, 256})
            for (int possible : {values, 256}) {
                const std::size_t height = 1 + nextRandom(seed) % 40;
                const std::vector<unsigned char> pixels = drawnRows(width, height, values, seed);
                bool expected[zelPaletteSize] = {};
                for (unsigned char v : pixels)
                    expected[v] = true;
                for (bool narrow : {false, true})
                    for (bool copy : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << width << "x" << height << " values " << values
                                     << " possible " << possible << " narrow " << narrow
                                     << " copy " << copy);
                        bool used[zelPaletteSize] = {};
                        zel::detail::SlotScan scan(used, possible);
                        scan.narrow = narrow;
                        std::vector<unsigned char> copied(pixels.size(), 0xee);
                        for (std::size_t y = 0; y < height; y++) {
                            const unsigned char *above =
                                y > 0 ? (copy ? &copied[(y - 1) * width] : &pixels[(y - 1) * width])
                                      : nullptr;
                            if (copy)
                                scan.copyAndMark(&copied[y * width], &pixels[y * width], above,
                                                 width);
                            else
                                scan.mark(&pixels[y * width], above, width);
                        }
                        // The scan may stop once every possible value is
                        // seen; it still reports every value there is.
                        int count = 0;
                        for (int v = 0; v < zelPaletteSize; v++) {
                            EXPECT_EQ(used[v], expected[v]) << v;
                            count += expected[v];
                        }
                        EXPECT_EQ(scan.found, count);
                        if (copy) {
                            EXPECT_EQ(copied, pixels);
                        }
                    }
            }
}

} // namespace
