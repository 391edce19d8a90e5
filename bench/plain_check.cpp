/*
 * Keeps a list of named factories and, when asked, builds and times each one in turn, writing the
 * medians as one JSON object and echoing them to stderr. Registration has to be over before the
 * list is walked.
 */
#include "plain_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>

namespace bench {

namespace {

constexpr int kMinRuns = 5;
constexpr double kMinSeconds = 0.5;

// A local static is built on first use, so registrations made during static initialisation find it
// ready in whatever order they run.
std::vector<std::pair<std::string, std::function<PlainRun()>>> &checks() {
    static std::vector<std::pair<std::string, std::function<PlainRun()>>> all;
    return all;
}

double medianMs(const PlainRun &run) {
    using clock = std::chrono::steady_clock;
    run(); // warm-up
    std::vector<double> ms;
    double total = 0;
    // Both limits must be met: a 200 ms run stops after 5 passes, a 10 ms run after about 50.
    while (static_cast<int>(ms.size()) < kMinRuns || total < kMinSeconds) {
        const auto start = clock::now();
        run();
        const double s = std::chrono::duration<double>(clock::now() - start).count();
        ms.push_back(s * 1000.0);
        total += s;
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int registerPlainCheck(const char *name, std::function<PlainRun()> make) {
    checks().emplace_back(name, std::move(make));
    return 0;
}

int runPlainChecks(const std::string &path) {
    std::ofstream out(path);
    out << "{\n";
    bool first = true;
    for (const auto &[name, make] : checks()) {
        // The made run lives only for this statement, so its data is released before the next row
        // is built.
        const double ms = medianMs(make());
        std::fprintf(stderr, "plain loop %-22s %10.3f ms\n", name.c_str(), ms);
        out << (first ? "" : ",\n") << "  \"" << name << "\": " << ms;
        first = false;
    }
    out << "\n}\n";
    return out.good() ? 0 : 1;
}

} // namespace bench
