// Throughput of a chart-like job run by 1, 2, 4 and 8 threads at once (no
// more than the cores present): an 800 x 600 image, 40 lines, 10 filled
// polygons, 30 labels in DejaVu Sans at 10 to 14 points (some turned), and
// the image written as PNG to memory. Each thread draws images of its own.
//
// Usage: zelthroughput OUT.json [MAX_THREADS]  measures, writes Google
//                                              Benchmark-shaped JSON
//        zelthroughput --write-data DIR        writes the job's data
//                                              (chart.txt) for the Pillow
//                                              script
#include "workloads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "zel.h"

using namespace bench;

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kLines = 40;
constexpr int kPolygons = 10;
constexpr int kLabels = 30;
constexpr double kRightAngle = 1.5707963267948966;
constexpr int kRepetitions = 3;
constexpr double kSecondsPerRun = 1.0;

struct Label {
    int x, y;
    double points;
    double angle;
    std::string text;
};

struct Chart {
    std::vector<Line> lines;
    std::vector<std::vector<Point>> polygons;
    std::vector<Label> labels;
};

const Chart &chart() {
    static const Chart c = [] {
        Chart c;
        Rng rng(7);
        for (int i = 0; i < kLines; i++)
            c.lines.push_back({rng.below(kWidth), rng.below(kHeight), rng.below(kWidth),
                               rng.below(kHeight)});
        for (int i = 0; i < kPolygons; i++) {
            std::vector<Point> p;
            const int cx = 60 + rng.below(kWidth - 120);
            const int cy = 60 + rng.below(kHeight - 120);
            const int n = 3 + rng.below(6);
            for (int k = 0; k < n; k++)
                p.push_back({cx - 50 + rng.below(100), cy - 50 + rng.below(100)});
            c.polygons.push_back(p);
        }
        for (int i = 0; i < kLabels; i++) {
            // Every fourth label runs upward, every seventh is turned by 30
            // degrees: axis titles and slanted tick labels.
            const double angle = i % 4 == 3 ? kRightAngle : i % 7 == 6 ? kTextAngle : 0.0;
            c.labels.push_back({20 + rng.below(kWidth - 200), 30 + rng.below(kHeight - 60),
                                10.0 + i % 5, angle,
                                "Series " + std::to_string(i) + ": " +
                                    std::to_string(rng.below(1000)) + "." +
                                    std::to_string(rng.below(10)) + " %"});
        }
        return c;
    }();
    return c;
}

// One job; returns the PNG's size so that nothing is optimised away.
int zelJob() {
    const Chart &c = chart();
    zelImagePtr im = zelImageCreate(kWidth, kHeight);
    zelImageColorAllocate(im, 255, 255, 255);
    const int ink = zelImageColorAllocate(im, 20, 20, 20);
    const int grid = zelImageColorAllocate(im, 180, 180, 200);
    const int fills[] = {zelImageColorAllocate(im, 230, 80, 60),
                         zelImageColorAllocate(im, 60, 130, 220),
                         zelImageColorAllocate(im, 90, 190, 90)};
    for (const Line &l : c.lines)
        zelImageLine(im, l.x1, l.y1, l.x2, l.y2, grid);
    for (size_t i = 0; i < c.polygons.size(); i++) {
        std::vector<zelPoint> p;
        for (const Point &q : c.polygons[i])
            p.push_back({q.x, q.y});
        zelImageFilledPolygon(im, p.data(), static_cast<int>(p.size()), fills[i % 3]);
    }
    int rect[8];
    for (const Label &l : c.labels)
        zelImageStringTTF(im, rect, ink, textFont(), l.points, l.angle, l.x, l.y, l.text.c_str());
    int size = 0;
    void *png = zelImagePngPtr(im, &size);
    zelFree(png);
    zelImageDestroy(im);
    return size;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double jobsPerSecond;
    double cpuMsPerJob; // processor time of the process per job
};

// Jobs per second with n threads, each running jobsEach jobs after one
// warm-up job of its own (its caches filled, as in a long-running server).
// The processor time per job tells contention from a lack of free cores on
// a busy machine: it stays flat while the threads do not hold each other up.
Run measure(int n, int jobsEach) {
    std::vector<std::thread> threads;
    std::vector<long> sink(static_cast<size_t>(n));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int t = 0; t < n; t++)
        threads.emplace_back([&, t] {
            sink[static_cast<size_t>(t)] += zelJob();
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int j = 0; j < jobsEach; j++)
                sink[static_cast<size_t>(t)] += zelJob();
        });
    while (ready.load() < n)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    go = true;
    for (std::thread &t : threads)
        t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double jobs = n * jobsEach;
    return {jobs / seconds, 1000.0 * (cpuSeconds() - cpuStart) / jobs};
}

int writeData(const std::string &dir) {
    const Chart &c = chart();
    std::ofstream out(dir + "/chart.txt");
    out << textFont() << '\n' << kWidth << ' ' << kHeight << '\n';
    for (const Line &l : c.lines)
        out << "line " << l.x1 << ' ' << l.y1 << ' ' << l.x2 << ' ' << l.y2 << '\n';
    for (const auto &p : c.polygons) {
        out << "polygon";
        for (const Point &q : p)
            out << ' ' << q.x << ' ' << q.y;
        out << '\n';
    }
    for (const Label &l : c.labels)
        out << "label\t" << l.x << '\t' << l.y << '\t' << l.points << '\t' << l.angle << '\t'
            << l.text << '\n';
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-data") == 0)
        return writeData(argv[2]);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: zelthroughput OUT.json [MAX_THREADS] | --write-data DIR\n");
        return 2;
    }
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (argc == 3)
        cores = std::min(cores, std::max(1, std::atoi(argv[2])));
    // Jobs per thread for a run of about kSecondsPerRun at one thread.
    const double single = measure(1, 20).jobsPerSecond;
    const int jobsEach = std::max(20, static_cast<int>(single * kSecondsPerRun));
    std::FILE *out = std::fopen(argv[1], "w");
    if (!out)
        return 1;
    std::fprintf(out, "{\"benchmarks\": [\n");
    bool first = true;
    for (int n : {1, 2, 4, 8}) {
        if (n > cores)
            break;
        std::vector<Run> runs;
        for (int r = 0; r < kRepetitions; r++)
            runs.push_back(measure(n, jobsEach));
        std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) {
            return a.jobsPerSecond < b.jobsPerSecond;
        });
        const Run &median = runs[runs.size() / 2];
        std::fprintf(out,
                     "%s  {\"name\": \"throughput/zel/%d\", \"jobs_per_second\": %.3f, "
                     "\"cpu_ms_per_job\": %.3f}",
                     first ? "" : ",\n", n, median.jobsPerSecond, median.cpuMsPerJob);
        first = false;
    }
    std::fprintf(out, "\n]}\n");
    std::fclose(out);
    return 0;
}
