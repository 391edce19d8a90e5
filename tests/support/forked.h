// Runs a piece of a test in a forked child process, so that it starts from
// the library's process-wide state as a fresh process has it.
#ifndef ZEL_TEST_FORKED_H
#define ZEL_TEST_FORKED_H

#include <functional>
#include <string>

namespace zeltest {

struct ChildOutcome {
    bool exitedCleanly = false; // the child returned from the body, status 0
    std::string output;         // what the body appended to its string
};

// Forks; the child runs body, sends back what it appended and exits without
// running the test framework's exit handlers. A child that crashes or is
// stopped by a sanitizer yields exitedCleanly == false.
ChildOutcome runInChild(const std::function<void(std::string &out)> &body);

} // namespace zeltest

#endif // ZEL_TEST_FORKED_H
