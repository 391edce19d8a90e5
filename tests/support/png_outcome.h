// What one PNG read through the library yields, as text that tests compare
// between two read paths: every field, palette slot and pixel of the image
// (or "no image"), after what the read printed.
#ifndef ZEL_TEST_PNG_OUTCOME_H
#define ZEL_TEST_PNG_OUTCOME_H

#include <string>
#include <vector>

#include "zel.h"

namespace zeltest {

std::string readOutcome(const std::vector<unsigned char> &bytes, zelImagePtr (*read)(zelIOCtx *));

} // namespace zeltest

#endif // ZEL_TEST_PNG_OUTCOME_H
