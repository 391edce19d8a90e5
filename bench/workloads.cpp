/*
 * Builds the benchmark inputs: shapes, a maze, indexed and truecolour pictures, and lines of text,
 * each the same on every run because the random draws start from fixed seeds. Shape and text lists
 * are made on the first call, kept in function statics and returned by reference, so later calls
 * cost nothing. Pictures are returned by value and go on to toZel or to one of the encode
 * functions, which share a single libpng writer. Turned text sets, cropped charts and RGBA
 * pictures are derived from the simpler generators, so a change to one of those also changes what
 * is built on it.
 */
#include "workloads.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

// Each generator starts its own Rng from its own seed, so no workload's data depends on which
// others ran before it. Changing a seed, or the number or order of draws in a generator, changes
// the data and makes earlier timings incomparable.
constexpr std::uint64_t kLineSeed = 1;
constexpr std::uint64_t kPolygonSeed = 2;
constexpr std::uint64_t kEllipseSeed = 3;
constexpr std::uint64_t kChartSeed = 4;
constexpr std::uint64_t kNoiseSeed = 5;
constexpr std::uint64_t kRgbSeed = 6;
constexpr std::uint64_t kLargeEllipseSeed = 7;
constexpr int kLargeEllipseSizeMin = 20;
// A span is the number of possible values, not the largest one: below(301) gives 0 to 300, so
// sizes run from 20 to 320. In the same way polygon radii run from 10 to 60 and the smaller
// ellipses from 10 to 200.
constexpr int kLargeEllipseSizeSpan = 301;
constexpr int kPolygonRadiusMin = 10;
constexpr int kPolygonRadiusSpan = 51;
constexpr int kEllipseSizeMin = 10;
constexpr int kEllipseSizeSpan = 191;
constexpr double kPi = 3.14159265358979323846;

const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kParagraph[] = "The quick brown fox jumps over the lazy dog. Pack my box with five "
                          "dozen liquor jugs! Sphinx of black quartz, judge my vow; ";

// Called by libpng with each piece of output; the io pointer is the vector that encodeRows
// registered, so the pieces join up in order.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<std::uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Output goes to memory, so there is nothing to flush. A null flush function would make libpng
// fall back on its default, which treats the io pointer as a FILE.
void flushNothing(png_structp) {}

} // namespace

const std::vector<Line> &lines() {
    // The lambda runs once, under the language's guarantee for static locals, and the returned
    // reference stays valid until the program exits.
    static const std::vector<Line> all = [] {
        Rng rng(kLineSeed);
        std::vector<Line> v(kLineCount);
        for (Line &l : v) {
            l.x1 = rng.below(kDrawSize);
            l.y1 = rng.below(kDrawSize);
            l.x2 = rng.below(kDrawSize);
            l.y2 = rng.below(kDrawSize);
        }
        return v;
    }();
    return all;
}

const std::vector<Polygon> &polygons() {
    // Star-shaped and simple: every fill rule colours the same pixels.
    static const std::vector<Polygon> all = [] {
        Rng rng(kPolygonSeed);
        std::vector<Polygon> v(kPolygonCount);
        for (Polygon &p : v) {
            const int cx = rng.below(kDrawSize);
            const int cy = rng.below(kDrawSize);
            for (int k = 0; k < kPolygonSides; k++) {
                // Angles rise in equal steps of 30 degrees while only the radius varies, so the
                // outline never crosses itself. For k = 3 and r = 40 the vertex is (cx, cy + 40).
                // Centres lie anywhere on the canvas, so vertices can fall up to 60 pixels outside
                // it and the drawing code has to clip.
                const double a = 2.0 * kPi * k / kPolygonSides;
                const int r = kPolygonRadiusMin + rng.below(kPolygonRadiusSpan);
                p[k].x = cx + static_cast<int>(std::lround(r * std::cos(a)));
                p[k].y = cy + static_cast<int>(std::lround(r * std::sin(a)));
            }
        }
        return v;
    }();
    return all;
}

// Both ellipse sets use the same order of draws and differ only in seed and size range. Width and
// height are drawn independently, and ellipses near the border extend past the canvas.
static std::vector<Ellipse> makeEllipses(std::uint64_t seed, int sizeMin, int sizeSpan) {
    Rng rng(seed);
    std::vector<Ellipse> v(kEllipseCount);
    for (Ellipse &e : v) {
        e.cx = rng.below(kDrawSize);
        e.cy = rng.below(kDrawSize);
        e.w = sizeMin + rng.below(sizeSpan);
        e.h = sizeMin + rng.below(sizeSpan);
    }
    return v;
}

const std::vector<Ellipse> &ellipses() {
    static const std::vector<Ellipse> all =
        makeEllipses(kEllipseSeed, kEllipseSizeMin, kEllipseSizeSpan);
    return all;
}

const std::vector<Ellipse> &largeEllipses() {
    static const std::vector<Ellipse> all =
        makeEllipses(kLargeEllipseSeed, kLargeEllipseSizeMin, kLargeEllipseSizeSpan);
    return all;
}

// Even rows are free. With size 8, row 1 is wall except at x = 7 and row 3 is wall except at x =
// 0, so a fill must cross the whole width to get from one free row to the next.
bool isMazeWall(int x, int y, int size) {
    if (y % 4 == 1)
        return x != size - 1;
    if (y % 4 == 3)
        return x != 0;
    return false;
}

// Writes the wall pixels only, so the caller must have set the free area beforehand. The buffer
// holds size * size bytes with no padding between rows.
void drawMaze(unsigned char *pixels, int size, unsigned char wall) {
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            if (isMazeWall(x, y, size))
                pixels[static_cast<std::size_t>(y) * size + x] = wall;
}

zelImagePtr toZel(const Indexed &src, bool interlace) {
    zelImagePtr im = zelImageCreate(src.width, src.height);
    // Colours are allocated in palette order on a fresh image because the rows below are copied as
    // raw indices: entry i has to end up at index i. The caller owns the image returned.
    for (const auto &c : src.palette)
        zelImageColorAllocate(im, c[0], c[1], c[2]);
    for (int y = 0; y < src.height; y++)
        std::memcpy(im->pixels[y], &src.pixels[static_cast<std::size_t>(y) * src.width],
                    src.width);
    zelImageInterlace(im, interlace);
    return im;
}

// Needs 2 to 256 colours: the palette divides by colors - 1, and an index must fit in a byte. Red
// rises strictly with i, which keeps all entries distinct; with 16 colours, entry 1 is (17, 97,
// 95).
Indexed makeIndexed(Pattern pattern, int colors, int size) {
    Indexed im;
    im.name = std::string(pattern == Pattern::chart ? "chart" : "noise") + std::to_string(colors);
    im.width = size;
    im.height = size;
    im.colors = colors;
    im.pixels.assign(static_cast<std::size_t>(size) * size, 0);
    for (int i = 0; i < colors; i++)
        im.palette.push_back({static_cast<std::uint8_t>(i * 255 / (colors - 1)),
                              static_cast<std::uint8_t>((i * 97) & 255),
                              static_cast<std::uint8_t>((i * 31 + 64) & 255)});
    auto at = [&](int x, int y) -> std::uint8_t & {
        return im.pixels[static_cast<std::size_t>(y) * size + x];
    };
    if (pattern == Pattern::noise) {
        Rng rng(kNoiseSeed);
        for (auto &p : im.pixels)
            p = static_cast<std::uint8_t>(rng.below(colors));
        return im;
    }
    // A bar chart: grid, bars banded in many colours, and four jagged series.
    Rng rng(kChartSeed);
    constexpr int kGridY = 64, kGridX = 128, kBarPitch = 64, kBarInset = 8, kBand = 16;
    for (int y = 0; y < size; y += kGridY)
        for (int x = 0; x < size; x++)
            at(x, y) = 1;
    for (int x = 0; x < size; x += kGridX)
        for (int y = 0; y < size; y++)
            at(x, y) = 1;
    // Each bar is 48 pixels wide in a pitch of 64 and reaches from a random top to the bottom
    // edge. A size that is a multiple of the pitch, such as 320 or 1024, keeps the last bar inside
    // its row. Bars skip index 0, the background, and index 1, the grid, when there are more than
    // two colours: with 16, bar 1 at y = 32 gets 2 + (7 + 2) % 14 = 11.
    for (int b = 0; b * kBarPitch < size; b++) {
        const int top = rng.below(size);
        for (int y = top; y < size; y++) {
            // Two colours leave only the ink for the bars.
            const auto c = static_cast<std::uint8_t>(
                colors > 2 ? 2 + (b * 7 + y / kBand) % (colors - 2) : 1);
            for (int x = b * kBarPitch + kBarInset; x < (b + 1) * kBarPitch - kBarInset; x++)
                at(x, y) = c;
        }
    }
    for (int s = 0; s < 4; s++) {
        int y = rng.below(size);
        const auto c = static_cast<std::uint8_t>((s * 5 + 3) % colors);
        for (int x = 0; x < size; x++) {
            // The series moves by -4 to 4 rows per column, held inside the image. Filling the
            // column from the old row to the new one keeps the line unbroken on steep steps.
            const int next = std::clamp(y + rng.below(9) - 4, 0, size - 1);
            for (int k = std::min(y, next); k <= std::max(y, next); k++)
                at(x, k) = c;
            y = next;
        }
    }
    return im;
}

std::vector<std::uint8_t> makeRgb(int size) {
    Rng rng(kRgbSeed);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size) * size * 3);
    std::size_t i = 0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            // One draw per pixel, from -4 to 4, is added to red and taken from blue, while green
            // stays a plain vertical ramp. The clamps stop the grain from wrapping round at the
            // dark and bright ends.
            const int grain = rng.below(9) - 4;
            rgb[i++] = static_cast<std::uint8_t>(std::clamp(x * 255 / size + grain, 0, 255));
            rgb[i++] = static_cast<std::uint8_t>(y * 255 / size);
            rgb[i++] = static_cast<std::uint8_t>(
                std::clamp((x + y) * 255 / (2 * size) - grain, 0, 255));
        }
    return rgb;
}

// The smallest PNG palette depth that can hold every index, for at most 256 colours.
int bitDepthFor(int colors) {
    if (colors <= 2)
        return 1;
    if (colors <= 4)
        return 2;
    if (colors <= 16)
        return 4;
    return 8;
}

static std::vector<std::uint8_t> encodeRows(int width, int height, int depth, int type,
                                            const std::vector<png_color> *palette,
                                            const std::uint8_t *pixels, int channels,
                                            bool interlace) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    // The rows point into the caller's pixels, one byte per sample, so that buffer must stay alive
    // during the call. The cast is there only because libpng's row type is not const.
    for (int y = 0; y < height; y++)
        rows[y] = const_cast<png_bytep>(pixels) + static_cast<std::size_t>(y) * width * channels;
    // libpng reports an error by jumping back here, and the error then becomes an exception. The
    // vectors are built above this point so that the jump skips no constructor or destructor.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not encode a fixture");
    }
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    png_set_IHDR(png, info, width, height, depth, type,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette != nullptr)
        png_set_PLTE(png, info, palette->data(), static_cast<int>(palette->size()));
    png_write_info(png, info);
    // The input has one index per byte even at depths 1, 2 and 4, and this makes libpng pack them,
    // eight to a byte at depth 1. It must come after png_write_info, which sets up the row format.
    // png_write_image then runs all the Adam7 passes itself.
    png_set_packing(png);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> encodeIndexed(const Indexed &image, bool interlace) {
    std::vector<png_color> palette;
    for (const auto &c : image.palette)
        palette.push_back({c[0], c[1], c[2]});
    return encodeRows(image.width, image.height, bitDepthFor(image.colors),
                      PNG_COLOR_TYPE_PALETTE, &palette, image.pixels.data(), 1, interlace);
}

std::vector<std::uint8_t> encodeRgb(const std::vector<std::uint8_t> &rgb, int size) {
    return encodeRows(size, size, 8, PNG_COLOR_TYPE_RGB, nullptr, rgb.data(), 3, false);
}

std::vector<std::uint8_t> makeRgba(int size) {
    const std::vector<std::uint8_t> rgb = makeRgb(size);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
    for (std::size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) {
        const int x = static_cast<int>(i / 4 % static_cast<std::size_t>(size));
        rgba[i] = rgb[j];
        rgba[i + 1] = rgb[j + 1];
        rgba[i + 2] = rgb[j + 2];
        // At size 1024, alpha is 255 up to x = 512, 128 at x = 768 and 1 in the last column.
        rgba[i + 3] = static_cast<std::uint8_t>(
            x < size / 2 ? 255 : 255 - (x - size / 2) * 255 / (size - size / 2));
    }
    return rgba;
}

std::vector<std::uint8_t> encodeRgba(const std::vector<std::uint8_t> &rgba, int size) {
    return encodeRows(size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, nullptr, rgba.data(), 4, false);
}

const std::vector<std::string> &textLines() {
    static const std::vector<std::string> all = [] {
        std::string text;
        // The paragraph is repeated until it covers every line, then cut every 50 characters, even
        // inside a word. It is plain ASCII, so bytes and characters agree.
        while (text.size() < static_cast<std::size_t>(kTextLines * kTextLineLength))
            text += kParagraph;
        std::vector<std::string> v;
        for (int i = 0; i < kTextLines; i++)
            v.push_back(text.substr(static_cast<std::size_t>(i) * kTextLineLength,
                                    kTextLineLength));
        return v;
    }();
    return all;
}

Point textOrigin(int line, double points, double angle) {
    constexpr int kMargin = 64;
    constexpr int kAngledBaseline = 800;
    constexpr double kLineSpacing = 1.3;
    const double pixels = points * kDpi / 72.0;
    const double pitch = std::round(pixels * kLineSpacing);
    const double x0 = kMargin;
    const double y0 = angle == 0.0 ? kMargin + pixels : kAngledBaseline;
    return {static_cast<int>(std::lround(x0 + line * pitch * std::sin(angle))),
            static_cast<int>(std::lround(y0 + line * pitch * std::cos(angle)))};
}

const char *textFont() { return kFontPath; }

const std::vector<std::string> &arabicLines() {
    // "Arabic text is written from right to left, and its letters join one
    // another within a word; numbers such as 2026 run left to right."
    static const char kArabic[] =
        "\xD8\xA7\xD9\x84\xD9\x86\xD8\xB5 \xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A "
        "\xD9\x8A\xD9\x83\xD8\xAA\xD8\xA8 \xD9\x85\xD9\x86 \xD8\xA7\xD9\x84\xD9\x8A\xD9\x85"
        "\xD9\x8A\xD9\x86 \xD8\xA5\xD9\x84\xD9\x89 \xD8\xA7\xD9\x84\xD9\x8A\xD8\xB3\xD8\xA7"
        "\xD8\xB1\xD8\x8C \xD9\x88\xD8\xAA\xD8\xAA\xD8\xB5\xD9\x84 \xD8\xAD\xD8\xB1\xD9\x88"
        "\xD9\x81\xD9\x87 \xD8\xA8\xD8\xA8\xD8\xB9\xD8\xB6\xD9\x87\xD8\xA7 \xD9\x81\xD9\x8A "
        "\xD8\xA7\xD9\x84\xD9\x83\xD9\x84\xD9\x85\xD8\xA9\xD8\x9B \xD9\x88\xD8\xA7\xD9\x84"
        "\xD8\xA3\xD8\xB1\xD9\x82\xD8\xA7\xD9\x85 \xD9\x85\xD8\xAB\xD9\x84 2026 \xD8\xAA"
        "\xD9\x83\xD8\xAA\xD8\xA8 \xD9\x85\xD9\x86 \xD8\xA7\xD9\x84\xD9\x8A\xD8\xB3\xD8\xA7"
        "\xD8\xB1 \xD8\xA5\xD9\x84\xD9\x89 \xD8\xA7\xD9\x84\xD9\x8A\xD9\x85\xD9\x8A\xD9\x86. ";
    static const std::vector<std::string> all = [] {
        // Whole words, each line at least kTextLineLength characters (code
        // points, not bytes).
        std::vector<std::string> words;
        std::string word;
        for (const char *p = kArabic; *p; ++p) {
            word += *p;
            // Each word keeps its trailing space. The text itself ends in a space, without which
            // the last word would never be stored.
            if (*p == ' ') {
                words.push_back(word);
                word.clear();
            }
        }
        std::vector<std::string> v;
        std::string line;
        std::size_t chars = 0, next = 0;
        while (static_cast<int>(v.size()) < kTextLines) {
            // The position in the word list carries over from line to line, so each line goes on
            // where the previous one stopped, wrapping at the end of the text.
            const std::string &w = words[next++ % words.size()];
            line += w;
            // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte
            // Arabic letter counts once. The trailing space counts too, though it is cut before
            // the line is stored.
            for (unsigned char c : w)
                chars += (c & 0xC0) != 0x80;
            if (chars >= static_cast<std::size_t>(kTextLineLength)) {
                v.push_back(line.substr(0, line.size() - 1));
                line.clear();
                chars = 0;
            }
        }
        return v;
    }();
    return all;
}

namespace {

// The top rows of a square chart.
Indexed cropped(const Indexed &square, int height) {
    Indexed im = square;
    im.height = height;
    // Pixels are stored row by row, so shortening the vector drops the bottom rows; height must
    // not exceed the square's.
    im.pixels.resize(static_cast<std::size_t>(im.width) * height);
    return im;
}

} // namespace

Indexed gifChart() {
    Indexed im = cropped(makeIndexed(Pattern::chart, kGifColors, kGifWidth), kGifHeight);
    im.name = "gif_chart";
    return im;
}

std::vector<Indexed> cursorFrames() {
    const Indexed base = cropped(makeIndexed(Pattern::chart, kGifColors, kAnimWidth), kAnimHeight);
    constexpr int kCursor = kGifColors - 1, kMarker = kGifColors - 2, kStep = 3, kMarkerSize = 7;
    std::vector<Indexed> frames;
    for (int k = 0; k < kAnimFrames; k++) {
        // Every frame starts from a clean copy of the chart, so the previous cursor never has to
        // be erased. The cursor runs from x = 8 to 305 and the marker from row 40 to 201 at most,
        // so both stay inside 320 x 240 without clipping. The marker is drawn last to cover the
        // cursor line.
        Indexed f = base;
        const int x = 8 + kStep * k;
        for (int y = 0; y < f.height; y++)
            f.pixels[static_cast<std::size_t>(y) * f.width + x] = kCursor;
        const int top = 40 + (k * 5) % 160;
        for (int y = top; y < top + kMarkerSize; y++)
            for (int mx = x - kMarkerSize / 2; mx <= x + kMarkerSize / 2; mx++)
                f.pixels[static_cast<std::size_t>(y) * f.width + mx] = kMarker;
        frames.push_back(f);
    }
    return frames;
}

namespace {

// The line turned by k code points: its last k moved to the front.
std::string turned(const std::string &line, int k) {
    std::vector<std::size_t> starts; // of each code point
    for (std::size_t i = 0; i < line.size(); i++)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    // Reducing k modulo the length lets any non-negative k work. A shift of 0 has to return early,
    // as the index below would then be one past the end. For "abcd" and k = 1 the cut is at 3,
    // giving "dabc"; cutting at a code point's start never splits a UTF-8 sequence.
    const std::size_t shift = starts.empty() ? 0 : static_cast<std::size_t>(k) % starts.size();
    if (shift == 0)
        return line;
    const std::size_t cut = starts[starts.size() - shift];
    return line.substr(cut) + line.substr(0, cut);
}

} // namespace

const std::vector<std::vector<std::string>> &textVariants(bool arabic) {
    static const auto make = [](const std::vector<std::string> &lines) {
        std::vector<std::vector<std::string>> sets;
        for (int k = 0; k < kTextVariants; k++) {
            std::vector<std::string> set;
            for (const std::string &line : lines)
                set.push_back(k == 0 ? line : turned(line, k));
            sets.push_back(std::move(set));
        }
        return sets;
    };
    // Both collections are built on the first call, whichever is asked for, so that call costs
    // more than the later ones.
    static const std::vector<std::vector<std::string>> latin = make(textLines());
    static const std::vector<std::vector<std::string>> rtl = make(arabicLines());
    return arabic ? rtl : latin;
}

} // namespace bench
