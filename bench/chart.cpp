// Draws the benchmark ratios as a horizontal bar chart with zel itself.
//   zelchart RATIOS.tsv OUT.png FONT TITLE
// Each input line is "label<TAB>ratio"; a ratio below 1 means zel took
// less time (or memory) than what it is compared with. The axis is
// logarithmic, centred on 1.
#include <zel.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1400;
constexpr int kLabelWidth = 560;
constexpr int kRightMargin = 40;
constexpr int kTop = 64;
constexpr int kRow = 20;
constexpr int kBottom = 40;
constexpr double kLabelPoints = 9.0;
constexpr double kTitlePoints = 13.0;
// The axis spans at least 1/16 .. 64 and grows to the data, up to 1/1024 .. 1024.
constexpr int kMinExpDefault = -4;
constexpr int kMaxExpDefault = 6;
constexpr int kExpLimit = 10;
// Shared by axisX and the tick loop. main widens both to fit the entries before the first axisX
// call; a change after that would put ticks and bars on different scales.
int minExp = kMinExpDefault;
int maxExp = kMaxExpDefault;

struct Entry {
    std::string label;
    double ratio;
};

// Maps a ratio to a pixel column by its base-2 logarithm, clamped to the axis ends. With the
// default range -4 to 6 the 800 pixels of span give 80 per doubling: 1/16 lands on 560, 1 on 880
// and 64 on 1360.
int axisX(double ratio) {
    const double l = std::clamp(std::log2(ratio), double(minExp), double(maxExp));
    const double span = kWidth - kLabelWidth - kRightMargin;
    return kLabelWidth + static_cast<int>(std::lround((l - minExp) / (maxExp - minExp) * span));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: zelchart RATIOS.tsv OUT.png FONT TITLE\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<Entry> entries;
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        // atof yields 0 for text that is not a number, so the test below drops header rows along
        // with zero and negative ratios, for which log2 has no finite value.
        const double ratio = std::atof(line.c_str() + tab + 1);
        if (ratio > 0)
            entries.push_back({line.substr(0, tab), ratio});
    }
    for (const Entry &e : entries) {
        const double l = std::log2(e.ratio);
        // Rounds outward to whole powers of two so that the end ticks enclose the data: a ratio of
        // 0.03 has log2 of about -5.06 and moves minExp to -6. The range never shrinks below the
        // defaults.
        minExp = std::max(-kExpLimit, std::min(minExp, static_cast<int>(std::floor(l))));
        maxExp = std::min(kExpLimit, std::max(maxExp, static_cast<int>(std::ceil(l))));
    }
    const char *font = argv[3];
    const int height = kTop + kRow * static_cast<int>(entries.size()) + kBottom;
    zelImagePtr im = zelImageCreate(kWidth, height);
    if (im == nullptr)
        return 1;
    zelImageColorAllocate(im, 255, 255, 255);
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    const int grid = zelImageColorAllocate(im, 210, 210, 210);
    const int faster = zelImageColorAllocate(im, 60, 150, 80);
    const int slower = zelImageColorAllocate(im, 200, 70, 60);

    // The title is the first text drawn, so an unusable font ends the program here. The results of
    // the later text calls are not checked.
    const char *err = zelImageStringTTF(im, nullptr, black, font, kTitlePoints, 0.0, 12, 28,
                                        argv[4]);
    if (err != nullptr) {
        std::fprintf(stderr, "zelchart: %s\n", err);
        zelImageDestroy(im);
        return 1;
    }
    const int plotBottom = kTop + kRow * static_cast<int>(entries.size());
    int brect[8];
    for (int e = minExp; e <= maxExp; e++) {
        const double ratio = std::ldexp(1.0, e);
        const int x = axisX(ratio);
        zelImageLine(im, x, kTop - 6, x, plotBottom, e == 0 ? black : grid);
        std::ostringstream tick;
        // Negative exponents are written as fractions, so -4 becomes "1/16". kExpLimit keeps the
        // shift at 10 or less.
        tick << (e >= 0 ? std::to_string(1 << e) : "1/" + std::to_string(1 << -e));
        const std::string t = tick.str();
        // This call has no image and serves to fill brect; the width taken from it centres the
        // tick label on its grid line.
        zelImageStringTTF(nullptr, brect, black, font, kLabelPoints, 0.0, 0, 0, t.c_str());
        const int w = brect[2] - brect[0];
        zelImageStringTTF(im, brect, black, font, kLabelPoints, 0.0, x - w / 2, plotBottom + 18,
                          t.c_str());
    }
    const int one = axisX(1.0);
    for (std::size_t i = 0; i < entries.size(); i++) {
        const Entry &en = entries[i];
        const int top = kTop + kRow * static_cast<int>(i);
        const int x = axisX(en.ratio);
        // The bar starts at the column of ratio 1 and grows left for smaller ratios, hence the min
        // and max. Its colour follows the unrounded ratio, so 1.001 is printed as 1.00 but drawn
        // in the slower colour.
        zelImageFilledRectangle(im, std::min(one, x), top + 3, std::max(one, x), top + kRow - 4,
                                en.ratio <= 1.0 ? faster : slower);
        char value[32];
        std::snprintf(value, sizeof value, "%.2f", en.ratio);
        const std::string text = en.label + "  " + value;
        zelImageStringTTF(nullptr, brect, black, font, kLabelPoints, 0.0, 0, 0, text.c_str());
        const int w = brect[2] - brect[0];
        zelImageStringTTF(im, brect, black, font, kLabelPoints, 0.0, kLabelWidth - 10 - w,
                          top + kRow - 6, text.c_str());
    }
    FILE *out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        zelImageDestroy(im);
        return 1;
    }
    zelImagePng(im, out);
    // Buffered data may reach the disk only at fclose, so its result decides the exit code.
    const bool ok = std::fclose(out) == 0;
    zelImageDestroy(im);
    return ok ? 0 : 1;
}
