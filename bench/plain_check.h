// A second measurement of chosen rows, by a plain loop around the same
// calls the benchmark times: a peer slowed by a busy spell of the machine
// shows as a benchmark figure that its plain loop does not repeat.
#ifndef ZEL_BENCH_PLAIN_CHECK_H
#define ZEL_BENCH_PLAIN_CHECK_H

#include <functional>
#include <memory>
#include <string>

namespace bench {

// One iteration of a row's work, with whatever it draws into kept alive.
using PlainRun = std::function<void()>;

// Registers the row name ("lines/opencv") with a factory of its iteration;
// returns a dummy for static registration.
int registerPlainCheck(const char *name, std::function<PlainRun()> make);

// Runs every registered check: one warm-up, then at least five runs and
// half a second; writes {"name": median ms, ...} to path. Returns 0 on
// success.
int runPlainChecks(const std::string &path);

} // namespace bench

#define ZEL_PLAIN_CHECK_CAT2(a, b) a##b
#define ZEL_PLAIN_CHECK_CAT(a, b) ZEL_PLAIN_CHECK_CAT2(a, b)
#define ZEL_PLAIN_CHECK(name, ...)                                                                \
    static const int ZEL_PLAIN_CHECK_CAT(plainCheck, __LINE__) =                                 \
        bench::registerPlainCheck(name, __VA_ARGS__)

#endif
