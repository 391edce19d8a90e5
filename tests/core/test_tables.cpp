// The trigonometric tables of the arcs.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "zel.h"

namespace {

TEST(Tables, WholeValuesAreExact) {
    struct Case {
        int degree, cos, sin;
    };
    const Case cases[] = {{0, 1024, 0},     {30, 886, 512},   {60, 512, 886},
                          {90, 0, 1024},    {120, -512, 886}, {150, -886, 512},
                          {180, -1024, 0},  {210, -886, -512}, {240, -512, -886},
                          {270, 0, -1024},  {300, 512, -886}, {330, 886, -512},
                          {1, 1023, 17},    {45, 724, 724},   {359, 1023, -17}};
    for (const Case &c : cases) {
        EXPECT_EQ(zelCosT[c.degree], c.cos) << c.degree;
        EXPECT_EQ(zelSinT[c.degree], c.sin) << c.degree;
    }
}

// Against long double evaluation, which is close enough everywhere except at
// the whole values: there the exact value holds and the evaluation may land
// a hair below it.
TEST(Tables, MatchTruncatedScaledValues) {
    const std::set<int> wholeCos = {0, 60, 90, 120, 180, 240, 270, 300};
    const std::set<int> wholeSin = {0, 30, 90, 150, 180, 210, 270, 330};
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int i = 0; i < 360; i++) {
        const long double rad = pi * i / 180;
        const long double c = 1024 * std::cos(rad);
        const long double s = 1024 * std::sin(rad);
        if (wholeCos.count(i))
            EXPECT_EQ(zelCosT[i], std::lround(c)) << i;
        else
            EXPECT_EQ(zelCosT[i], static_cast<int>(std::trunc(c))) << i;
        if (wholeSin.count(i))
            EXPECT_EQ(zelSinT[i], std::lround(s)) << i;
        else
            EXPECT_EQ(zelSinT[i], static_cast<int>(std::trunc(s))) << i;
        // The sine is the cosine a quarter turn earlier.
        EXPECT_EQ(zelSinT[i], zelCosT[(i + 270) % 360]) << i;
    }
}

} // namespace
