/*
 * Moves the library's refused allocation one position further on each run until a run ends without
 * reaching it, and separately matches printed text against the messages that a refusal inside
 * libpng leaves.
 */
#include "alloc_failure.h"

#include <climits>

#include <gtest/gtest.h>

#include "core/detail.h"

namespace zeltest {

long walkAllocationFailures(
    const std::function<void(long nth, const std::function<bool()> &failed)> &run,
    long count, long limit) {
    for (long nth = 1; nth <= limit; nth++) {
        zel::detail::failAllocation(nth, count == everyFollowing ? LONG_MAX : count);
        bool reached = false;
        const std::function<bool()> failed = [&] {
            reached = zel::detail::allocationsCounted() >= nth;
            return reached;
        };
        run(nth, failed);
        const long made = zel::detail::allocationsCounted();
        zel::detail::stopAllocationFailures();
        // For an operation of three allocations, run 4 counts 3, which is below 4, so the walk
        // returns 3.
        if (made < nth)
            return made;
    }
    ADD_FAILURE() << "the operation still allocated after " << limit << " runs";
    return -1;
}

bool isLibpngRefusal(const std::string &text) {
    // libpng's own warnings (it has no warning callback) may come first.
    static const std::string warning = "libpng warning: ";
    std::string printed = text;
    // The newline test keeps the loop finite: without one, find gives npos, npos + 1 is 0, and
    // erase would remove nothing.
    while (printed.rfind(warning, 0) == 0 && printed.find('\n') != std::string::npos)
        printed.erase(0, printed.find('\n') + 1);
    static const std::string fatal = "zel-png:  fatal libpng error: ";
    static const std::string recovery = "zel-png error: setjmp returns error condition\n";
    if (printed == "zel-png error: cannot allocate libpng main struct\n" ||
        printed == "zel-png error: cannot allocate libpng info struct\n")
        return true;
    // The size must be strictly larger, so that prefix and suffix cannot overlap and the text
    // between them is not empty. For an empty string the last comparison would be npos == npos and
    // would accept it.
    if (printed.size() <= fatal.size() + recovery.size() || printed.rfind(fatal, 0) != 0 ||
        printed.compare(printed.size() - recovery.size(), recovery.size(), recovery) != 0)
        return false;
    // Exactly one line of libpng's text between the two.
    const std::string between =
        printed.substr(fatal.size(), printed.size() - fatal.size() - recovery.size());
    return between.find('\n') == between.size() - 1;
}

} // namespace zeltest
