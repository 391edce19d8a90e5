// What one PNG read through the library yields, as text that tests compare
// between two read paths: every field, palette slot and pixel of the image
// (or "no image"), after what the read printed.
#ifndef ZEL_TEST_PNG_OUTCOME_H
#define ZEL_TEST_PNG_OUTCOME_H

#include <cstddef>
#include <string>
#include <vector>

#include "zel.h"

namespace zeltest {

// With largest set, the read's allocations are counted, and the largest
// request it made goes there.
std::string readOutcome(const std::vector<unsigned char> &bytes, zelImagePtr (*read)(zelIOCtx *),
                        std::size_t *largest = nullptr);

} // namespace zeltest

#endif // ZEL_TEST_PNG_OUTCOME_H
