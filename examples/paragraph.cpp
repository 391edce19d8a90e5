// paragraph: lays out a paragraph of TrueType text wrapped to a column
// width, in C++ with zel.hpp.
//
//   paragraph [output.png]      (default paragraph.png)
//
// zelImageStringTTF without an image only measures: each candidate line is
// measured, and a word that would overflow the column starts a new line.
// The lines are then drawn in one call. A line feed moves the pen one line
// down but keeps its place along the line; a carriage return before it
// brings the pen back to the left edge.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "zel.hpp"

namespace {

constexpr const char *font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char *boldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr int width = 400;
constexpr int height = 240;
constexpr int margin = 20;
constexpr int column = width - 2 * margin;
constexpr double points = 11.0;

constexpr const char *text =
    "Every pixel of a palette image is one byte naming one of at most 256 "
    "colours. Text set in a TrueType font is blended with the pixels it "
    "covers, and each blend is looked up in the image's own palette, so "
    "anti-aliased text costs only a few palette slots. Measuring a text "
    "without drawing it gives its rectangle, which is how this paragraph "
    "was wrapped to its column.";

// Width in pixels of text at angle 0, or -1 when the font cannot be used.
int measuredWidth(const std::string &line) {
    zel::TextRect r{};
    if (zel::stringTTF(nullptr, r, 0, font, points, 0.0, 0, 0, line))
        return -1;
    return r[2] - r[0];
}

// The words of text in lines no wider than column; empty on failure.
std::vector<std::string> wrap(const std::string &words) {
    std::vector<std::string> lines;
    std::istringstream in(words);
    std::string word;
    std::string line;
    while (in >> word) {
        const std::string candidate = line.empty() ? word : line + ' ' + word;
        const int w = measuredWidth(candidate);
        if (w < 0)
            return {};
        // A single word wider than the column gets a line of its own.
        if (w > column && !line.empty()) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "paragraph.png";

    const std::vector<std::string> lines = wrap(text);
    if (lines.empty()) {
        std::fprintf(stderr, "paragraph: cannot use %s\n", font);
        return 1;
    }
    std::string block;
    for (const std::string &line : lines)
        block += (block.empty() ? "" : "\r\n") + line;

    zel::Image image = zel::createImage(width, height);
    if (!image) {
        std::fputs("out of memory\n", stderr);
        return 1;
    }
    zelImagePtr im = image.get();
    zelImageColorAllocate(im, 250, 248, 240); // background: index 0
    const int ink = zelImageColorAllocate(im, 30, 30, 40);
    const int rule = zelImageColorAllocate(im, 190, 60, 50);
    const int guide = zelImageColorAllocate(im, 220, 215, 200);

    // The column's edges, so that the wrapping can be seen.
    zelImageDashedLine(im, margin - 1, 0, margin - 1, height - 1, guide);
    zelImageDashedLine(im, margin + column, 0, margin + column, height - 1, guide);

    zel::TextRect r{};
    const char *err = zel::stringTTF(im, r, ink, boldFont, 16, 0.0, margin,
                                     margin + 18, "Wrapped text");
    if (!err) {
        // A rule under the heading, as wide as the heading's rectangle.
        zelImageFilledRectangle(im, r[0], r[1] + 5, r[2], r[1] + 6, rule);
        err = zel::stringTTF(im, r, ink, font, points, 0.0, margin, margin + 60, block);
    }
    if (err) {
        std::fprintf(stderr, "paragraph: %s\n", err);
        return 1;
    }
    if (r[1] >= height) {
        std::fputs("paragraph: the text does not fit the image\n", stderr);
        return 1;
    }

    FILE *out = std::fopen(path, "wb");
    if (!out) {
        std::fprintf(stderr, "paragraph: cannot create %s\n", path);
        return 1;
    }
    zelImagePng(im, out);
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "paragraph: cannot write %s\n", path);
        return 1;
    }
    std::printf("%zu lines\n", lines.size());
    return 0;
}
