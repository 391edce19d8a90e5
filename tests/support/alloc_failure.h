// Walks an operation through every allocation it makes, failing one at a
// time, so that each failure path of the library runs at least once.
#ifndef ZEL_TEST_ALLOC_FAILURE_H
#define ZEL_TEST_ALLOC_FAILURE_H

#include <functional>
#include <string>

namespace zeltest {

// Calls run(nth, failed) for nth = 1, 2, ...: during run, allocation number
// nth of the library fails, and with it the count - 1 allocations after it
// (count 1: only that one; everyFollowing: all the rest). failed() tells, after the operation, whether the
// refused allocation was reached. The walk ends with the first run that made
// fewer than nth allocations (that run completed without any failure) and
// returns how many allocations that complete run made. Gives up with a test
// failure after limit runs.
constexpr long everyFollowing = -1;
long walkAllocationFailures(
    const std::function<void(long nth, const std::function<bool()> &failed)> &run,
    long count = 1, long limit = 100000);

// Whether what a PNG codec printed is the outcome of a refusal inside
// libpng: a libpng structure not created, or libpng's fatal error followed
// by the recovery message, after any warnings of libpng's own.
bool isLibpngRefusal(const std::string &printed);

} // namespace zeltest

#endif // ZEL_TEST_ALLOC_FAILURE_H
