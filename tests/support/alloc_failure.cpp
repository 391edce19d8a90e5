#include "alloc_failure.h"

#include <climits>

#include <gtest/gtest.h>

#include "zel_detail.h"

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
        if (made < nth)
            return made;
    }
    ADD_FAILURE() << "the operation still allocated after " << limit << " runs";
    return -1;
}

} // namespace zeltest
