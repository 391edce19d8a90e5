// Throughput of a chart-like job run by 1, 2, 4 and 8 threads at once (no
// more than the cores present): an 800 x 600 image, 40 lines, 10 filled
// polygons, 30 labels in DejaVu Sans at 10 to 14 points (some turned), and
// the image written as PNG to memory. Each thread draws images of its own.
// The same runs made by processes of one thread each give the machine's own
// scaling beside the threads'.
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
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// One job, on a palette image or on an RGBA image (its background filled
// white first, the colours the same); returns the PNG's size so that
// nothing is optimised away.
int zelJob(bool rgba = false) {
    const Chart &c = chart();
    zelImagePtr im = rgba ? zelImageCreateRGBA(kWidth, kHeight) : zelImageCreate(kWidth, kHeight);
    const int white = zelImageColorAllocate(im, 255, 255, 255);
    if (rgba)
        zelImageFilledRectangle(im, 0, 0, kWidth - 1, kHeight - 1, white);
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
    double cpuMsPerJob; // processor time per job, all threads or processes
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Jobs per second with n threads after one warm-up job each (their caches
// filled, as in a long-running server). The threads take the run's n *
// jobsEach jobs from one shared count, as a thread pool takes them from its
// queue: a thread that the machine slows down does not leave the others
// idle at the end of the run. The processor time per job tells contention
// from a lack of free cores on a busy machine.
Run measureThreads(int n, int jobsEach, bool rgba = false) {
    std::vector<std::thread> threads;
    std::vector<long> sink(static_cast<size_t>(n));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> taken{0};
    const int jobs = n * jobsEach;
    for (int t = 0; t < n; t++)
        threads.emplace_back([&, t] {
            sink[static_cast<size_t>(t)] += zelJob(rgba);
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            while (taken.fetch_add(1, std::memory_order_relaxed) < jobs)
                sink[static_cast<size_t>(t)] += zelJob(rgba);
        });
    while (ready.load() < n)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    go = true;
    for (std::thread &t : threads)
        t.join();
    const double seconds = secondsSince(start);
    return {jobs / seconds, 1000.0 * (cpuSeconds() - cpuStart) / jobs};
}

// What the processes of measureProcesses share.
struct ProcessRun {
    std::atomic<int> ready;
    std::atomic<int> go;
    std::atomic<int> taken;
    double cpuSeconds[64];
    double endSeconds[64]; // since the parent's start of the run
    std::chrono::steady_clock::time_point start;
};

// The same run in n processes of one thread each, which share no memory,
// allocator or lock: the machine's own scaling, against which the threads'
// is held. Zero jobs per second when the processes cannot be made.
Run measureProcesses(int n, int jobsEach) {
    void *block = mmap(nullptr, sizeof(ProcessRun), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED || n > 64)
        return {0.0, 0.0};
    auto *run = new (block) ProcessRun{};
    const int jobs = n * jobsEach;
    std::vector<pid_t> children;
    for (int p = 0; p < n; p++) {
        const pid_t pid = fork();
        if (pid == 0) {
            long sink = zelJob();
            ++run->ready;
            while (!run->go.load())
                sched_yield();
            const double cpuStart = cpuSeconds();
            while (run->taken.fetch_add(1, std::memory_order_relaxed) < jobs)
                sink += zelJob();
            run->cpuSeconds[p] = cpuSeconds() - cpuStart;
            run->endSeconds[p] = secondsSince(run->start);
            _exit(sink > 0 ? 0 : 1);
        }
        if (pid < 0)
            break;
        children.push_back(pid);
    }
    bool complete = children.size() == static_cast<size_t>(n);
    while (complete && run->ready.load() < n)
        sched_yield();
    run->start = std::chrono::steady_clock::now();
    run->go = 1;
    for (pid_t pid : children) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            complete = false;
    }
    Run result{0.0, 0.0};
    if (complete) {
        double seconds = 0.0;
        double cpu = 0.0;
        for (int p = 0; p < n; p++) {
            seconds = std::max(seconds, run->endSeconds[p]);
            cpu += run->cpuSeconds[p];
        }
        result = {jobs / seconds, 1000.0 * cpu / jobs};
    }
    munmap(block, sizeof(ProcessRun));
    return result;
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
    const double single = measureThreads(1, 20).jobsPerSecond;
    const int jobsEach = std::max(20, static_cast<int>(single * kSecondsPerRun));
    std::vector<int> counts;
    for (int n : {1, 2, 4, 8})
        if (n <= cores)
            counts.push_back(n);
    // Rounds over every count, threads then processes, so that a busy spell
    // of the machine spreads over all of them instead of falling on one.
    // The RGBA job by threads too, beside Pillow's RGBA job.
    std::vector<std::vector<Run>> threadRuns(counts.size()), processRuns(counts.size()),
        rgbaRuns(counts.size());
    for (int r = 0; r < kRepetitions; r++)
        for (size_t i = 0; i < counts.size(); i++) {
            threadRuns[i].push_back(measureThreads(counts[i], jobsEach));
            processRuns[i].push_back(measureProcesses(counts[i], jobsEach));
            rgbaRuns[i].push_back(measureThreads(counts[i], jobsEach, true));
        }
    std::FILE *out = std::fopen(argv[1], "w");
    if (!out)
        return 1;
    std::fprintf(out, "{\"benchmarks\": [\n");
    bool first = true;
    for (size_t i = 0; i < counts.size(); i++)
        for (auto [impl, runs] : {std::pair{"zel", &threadRuns[i]},
                                  std::pair{"zel-processes", &processRuns[i]},
                                  std::pair{"zel-rgba", &rgbaRuns[i]}}) {
            std::sort(runs->begin(), runs->end(), [](const Run &a, const Run &b) {
                return a.jobsPerSecond < b.jobsPerSecond;
            });
            const Run &median = (*runs)[runs->size() / 2];
            if (median.jobsPerSecond <= 0.0)
                continue;
            std::fprintf(out,
                         "%s  {\"name\": \"throughput/%s/%d\", \"jobs_per_second\": %.3f, "
                         "\"cpu_ms_per_job\": %.3f}",
                         first ? "" : ",\n", impl, counts[i], median.jobsPerSecond,
                         median.cpuMsPerJob);
            first = false;
        }
    std::fprintf(out, "\n]}\n");
    std::fclose(out);
    return 0;
}
