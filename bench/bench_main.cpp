// Runs the benchmarks; with --write-data DIR, writes the seeded workloads
// instead (geometry as text, fixtures as PNG), for the Pillow script to
// replay exactly; with --plain-check FILE, times the rows that registered a
// plain loop of their calls instead.
#include "plain_check.h"
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

using namespace bench;

namespace {

void writeBytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

int writeData(const std::string &dir) {
    {
        std::ofstream out(dir + "/lines.txt");
        for (const Line &l : lines())
            out << l.x1 << ' ' << l.y1 << ' ' << l.x2 << ' ' << l.y2 << '\n';
    }
    {
        std::ofstream out(dir + "/polygons.txt");
        for (const Polygon &p : polygons()) {
            for (const Point &q : p)
                out << q.x << ' ' << q.y << ' ';
            out << '\n';
        }
    }
    {
        std::ofstream out(dir + "/ellipses.txt");
        for (const Ellipse &e : ellipses())
            out << e.cx << ' ' << e.cy << ' ' << e.w << ' ' << e.h << '\n';
    }
    {
        // points angle x y text, one line of text per row
        std::ofstream out(dir + "/text.txt");
        out << textFont() << '\n';
        for (double points : {12.0, 40.0})
            for (double angle : {0.0, kTextAngle})
                for (int i = 0; i < kTextLines; i++) {
                    const Point o = textOrigin(i, points, angle);
                    out << points << '\t' << angle << '\t' << o.x << '\t' << o.y << '\t'
                        << textLines()[i] << '\n';
                }
    }
    {
        // x y text: the Arabic paragraph of the shaped-text workload
        std::ofstream out(dir + "/arabic.txt");
        for (int i = 0; i < kTextLines; i++) {
            const Point o = textOrigin(i, kArabicPoints, 0.0);
            out << o.x << '\t' << o.y << '\t' << arabicLines()[i] << '\n';
        }
    }
    for (bool arabic : {false, true}) {
        // set line text: the lines each repetition of the shaped-text
        // workload draws, a new set each time
        std::ofstream out(dir + (arabic ? "/shaped_arabic.txt" : "/shaped_latin.txt"));
        const auto &sets = textVariants(arabic);
        for (std::size_t k = 0; k < sets.size(); k++)
            for (std::size_t i = 0; i < sets[k].size(); i++)
                out << k << '\t' << i << '\t' << sets[k][i] << '\n';
    }
    for (Pattern pattern : {Pattern::chart, Pattern::noise})
        for (int colors : kPngColorCounts) {
            const Indexed im = makeIndexed(pattern, colors, kPngSize);
            writeBytes(dir + "/" + im.name + ".png", encodeIndexed(im));
            writeBytes(dir + "/" + im.name + "_interlaced.png", encodeIndexed(im, true));
        }
    writeBytes(dir + "/rgb.png", encodeRgb(makeRgb(kPngSize), kPngSize));
    writeBytes(dir + "/rgba.png", encodeRgba(makeRgba(kRgbaPngSize), kRgbaPngSize));
    writeGifData(dir, writeBytes);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-data") == 0)
        return writeData(argv[2]);
    // These rows measure one thread: every peer is held to one core too.
    cv::setNumThreads(1);
    if (argc == 3 && std::strcmp(argv[1], "--plain-check") == 0)
        return runPlainChecks(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
