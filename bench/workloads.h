// Seeded workloads shared by every implementation measured, so that zel,
// the limits and the peers do exactly the same work on the same data.
#ifndef ZEL_BENCH_WORKLOADS_H
#define ZEL_BENCH_WORKLOADS_H

#include <zel.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// 64-bit linear congruential generator (Knuth's MMIX constants); the high
// bits are used, so every draw is reproducible from the seed alone.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint64_t state_;
};

constexpr int kDrawSize = 1024;
constexpr int kLineCount = 100000;
constexpr int kPolygonCount = 10000;
constexpr int kPolygonSides = 12;
constexpr int kEllipseCount = 10000;
constexpr int kFillSize = 4096;
constexpr int kMazeSize = 2048;
constexpr int kCopySize = 2048;
constexpr int kPngSize = 2048;
constexpr int kPeakPngSize = 4096;
constexpr int kTextImageSize = 2048;
constexpr int kTextLines = 20;
constexpr int kTextLineLength = 50;

struct Point {
    int x;
    int y;
};
struct Line {
    int x1, y1, x2, y2;
};
struct Ellipse {
    int cx, cy, w, h; // full width and height
};
using Polygon = std::array<Point, kPolygonSides>;

const std::vector<Line> &lines();
const std::vector<Polygon> &polygons();
const std::vector<Ellipse> &ellipses();
// 10,000 more ellipse outlines (seed 7): centre uniform, full width and
// height 20..320.
const std::vector<Ellipse> &largeEllipses();

// Serpentine maze: walls (value wall) on every other row, each open at
// alternate ends, so the corridor from (0, 0) visits the whole free area.
void drawMaze(unsigned char *pixels, int size, unsigned char wall);
bool isMazeWall(int x, int y, int size);

// An indexed image for the PNG workloads.
struct Indexed {
    std::string name;
    int width = 0;
    int height = 0;
    int colors = 0;
    std::vector<std::uint8_t> pixels; // width * height indices
    std::vector<std::array<std::uint8_t, 3>> palette;
};
enum class Pattern { chart, noise };
Indexed makeIndexed(Pattern pattern, int colors, int size);
// The indexed image as a zel palette image, interlaced when asked.
zelImagePtr toZel(const Indexed &src, bool interlace = false);
// Interleaved RGB, smooth gradients with seeded grain: a photograph-like
// truecolour picture.
std::vector<std::uint8_t> makeRgb(int size);

// GIF workloads: a 1024 x 768 chart of 16 colours (the PNG chart's top
// rows), and 100 frames of a 320 x 240 chart whose cursor moves: a line
// 3 pixels further right each frame, with a marker on it.
constexpr int kGifWidth = 1024;
constexpr int kGifHeight = 768;
constexpr int kGifColors = 16;
constexpr int kAnimWidth = 320;
constexpr int kAnimHeight = 240;
constexpr int kAnimFrames = 100;
constexpr int kAnimDelay = 10; // centiseconds
Indexed gifChart();
std::vector<Indexed> cursorFrames();
// Writes the GIF workloads' files for the peers into dir (bench_gif.cpp).
void writeGifData(const std::string &dir,
                  void (*writeBytes)(const std::string &, const std::vector<std::uint8_t> &));

// PNG encoding with raw libpng: indexed with the writer's settings (bit
// depth from the colour count, no filtering, default compression, Adam7
// when asked), and truecolour RGB at default settings.
std::vector<std::uint8_t> encodeIndexed(const Indexed &image, bool interlace = false);
// The colour counts of the PNG workloads: bit depths 1, 2, 4 and 8.
constexpr int kPngColorCounts[] = {2, 4, 16, 256};
// The zlib levels compared with Pillow's compress_level.
constexpr int kPngLevels[] = {1, 6, 9};
std::vector<std::uint8_t> encodeRgb(const std::vector<std::uint8_t> &rgb, int size);
// The RGBA PNG workloads: kRgbaPngSize square, the photograph-like picture
// of makeRgb under an alpha that is opaque over the left half and falls
// to 0 across the right half (interleaved RGBA), encoded by raw libpng at
// its default settings.
constexpr int kRgbaPngSize = 1024;
std::vector<std::uint8_t> makeRgba(int size);
std::vector<std::uint8_t> encodeRgba(const std::vector<std::uint8_t> &rgba, int size);
int bitDepthFor(int colors);

// The palette the reader quantises truecolour to: a 6 x 6 x 6 cube of
// steps of 51, red slowest.
constexpr int kCubeLevels = 6;
constexpr int kCubeStep = 51;
constexpr int kCubeSize = kCubeLevels * kCubeLevels * kCubeLevels;

// 1,000 characters of Latin text as kTextLines lines.
const std::vector<std::string> &textLines();
// Pixel origin of each text line for the given angle: lines stack
// perpendicular to the baseline.
Point textOrigin(int line, double points, double angle);
constexpr double kTextAngle = 30.0 * 3.14159265358979323846 / 180.0;
constexpr double kDpi = 96.0;
const char *textFont();
// About 1,000 characters of Arabic as kTextLines lines of whole words, set
// in textFont() at kArabicPoints, unrotated.
const std::vector<std::string> &arabicLines();
constexpr double kArabicPoints = 16.0;
// Text a program has not drawn before: kTextVariants sets of the lines of
// textLines() (arabic false) or arabicLines(), set k being each line turned
// by k characters (its last k code points moved to the front); set 0 is
// the lines themselves. Drawn one set per repetition, no layout is kept
// from the last one, as in a program that labels new data each time.
constexpr int kTextVariants = 16;
const std::vector<std::vector<std::string>> &textVariants(bool arabic);

} // namespace bench

#endif
