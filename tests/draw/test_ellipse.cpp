// Filled ellipses, ellipse outlines, pie slices, chords and rounded
// rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "draw_helpers.h"
#include "zel.h"
#include "draw/draw.h"

using namespace drawtest;
namespace detail = zel::detail;

namespace {

using i64 = std::int64_t;

// Checks the filled and outlined ellipses, arcs and rounded rectangles of the drawing code against
// pixel sets worked out here. One route builds a model grid from the definition of a shape,
// through modelFill and at, and compares it with a snapshot of the drawn image. The other draws
// the same call with the matching function in detail and expects equal pixels. The first test ties
// the reference fill to the model as well, so both routes rest on one definition. Random cases
// come from generators with fixed seeds. W and H are shared by the models and by most of the
// images.
constexpr int W = 48, H = 40;

// The filled ellipse by its definition: zelImageArc's full turn drawn on a
// canvas large enough for all of it, then every row filled between its
// leftmost and rightmost arc pixel, cut to W x H at the origin.
std::vector<unsigned char> modelFill(int cx, int cy, int w, int h) {
    // The margin must hold the largest box in use. Centres run from -10 to 50 and sizes to 70, so
    // an arc spans at most -45 to 85, which is 19 to 149 on the padded canvas. An arc cut off by
    // the canvas would give a wrong leftmost or rightmost pixel and so a wrong model.
    const int pad = 64;
    Image canvas = makeImage(W + 2 * pad, H + 2 * pad);
    zelImageArc(canvas.get(), cx + pad, cy + pad, w, h, 0, 360, 1);
    std::vector<unsigned char> out(W * H, 0);
    for (int y = 0; y < H; y++) {
        const unsigned char *row = canvas->pixels[y + pad];
        // -1 marks a row without any arc pixel; such a row stays empty in the model.
        int lo = -1, hi = -1;
        for (int x = 0; x < canvas->width; x++)
            if (row[x]) {
                if (lo < 0)
                    lo = x;
                hi = x;
            }
        if (lo < 0)
            continue;
        // Takes the pad off again and clips to the image. A span wholly to the left or right of
        // the image leaves the loop with nothing to do.
        for (int x = std::max(lo - pad, 0); x <= std::min(hi - pad, W - 1); x++)
            out[y * W + x] = 1;
    }
    return out;
}

// Positions outside the grid read as unset, so callers can ask for neighbours without a range
// check. As a result a set pixel at the image edge looks like a border pixel.
bool at(const std::vector<unsigned char> &img, int x, int y) {
    return x >= 0 && y >= 0 && x < W && y < H && img[y * W + x];
}

// The sizes are full extents, not half ones: a width of 30 centred on x = 24 reaches x = 39.
struct Box {
    int cx, cy, w, h;
};

// The ranges include centres outside the image, boxes larger than it and sizes of 0. Widening them
// means checking the pad in modelFill again.
std::vector<Box> randomBoxes(std::mt19937 &rng, int n) {
    std::uniform_int_distribution<int> centre(-10, 50), size(0, 70);
    std::vector<Box> boxes;
    for (int i = 0; i < n; i++)
        boxes.push_back({centre(rng), centre(rng), size(rng), size(rng)});
    return boxes;
}

std::string describe(const Box &b) {
    return std::to_string(b.cx) + "," + std::to_string(b.cy) + " " + std::to_string(b.w) + "x" +
           std::to_string(b.h);
}

// ---- Filled ellipse and outline ------------------------------------------

TEST(Ellipses, FillIsTheRowsOfTheArcAndTheArcLiesOnItsEdge) {
    std::mt19937 rng(21);
    for (const Box &b : randomBoxes(rng, 200)) {
        SCOPED_TRACE(describe(b));
        Image im = makeImage(W, H);
        zelImageFilledEllipse(im.get(), b.cx, b.cy, b.w, b.h, 1);
        const auto model = modelFill(b.cx, b.cy, b.w, b.h);
        // Stops the test at the first mismatch.
        ASSERT_EQ(snapshot(im.get()), model);
        Image ref = makeImage(W, H);
        // The later tests rely on the reference functions, so this one is held to the same model
        // first.
        detail::filledEllipseReference(ref.get(), b.cx, b.cy, b.w, b.h, 1);
        EXPECT_EQ(snapshot(ref.get()), model);
        // Every pixel of the arc is a pixel of the fill with a neighbour
        // (sides or corners) outside it.
        Image arc = makeImage(W, H);
        zelImageArc(arc.get(), b.cx, b.cy, b.w, b.h, 0, 360, 1);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                if (!arc->pixels[y][x])
                    continue;
                EXPECT_TRUE(at(model, x, y)) << x << "," << y;
                // The loop also visits the pixel itself, but that one is set in the model, as just
                // checked, and so can't count as the outside neighbour.
                bool edge = false;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int nx = x + dx, ny = y + dy;
                        // Outside the image counts as unknown: only pixels
                        // whose neighbourhood is inside are judged.
                        if (nx < 0 || ny < 0 || nx >= W || ny >= H)
                            edge = true;
                        else if (!model[ny * W + nx])
                            edge = true;
                    }
                EXPECT_TRUE(edge) << x << "," << y;
            }
    }
}

TEST(Ellipses, OutlineIsTheFillsBorderClosedAndWithoutSpurs) {
    std::mt19937 rng(22);
    // With the centre at 24,20 a size of 36 reaches x 6 to 42 and y 2 to 38. The shape never
    // touches the image edge, so at reports no false border there.
    std::uniform_int_distribution<int> size(3, 36);
    for (int iter = 0; iter < 150; iter++) {
        const Box b{W / 2, H / 2, size(rng), size(rng)};
        SCOPED_TRACE(describe(b));
        Image im = makeImage(W, H);
        zelImageEllipse(im.get(), b.cx, b.cy, b.w, b.h, 1);
        const auto fill = modelFill(b.cx, b.cy, b.w, b.h);
        std::vector<unsigned char> border(W * H, 0);
        // Only the four side neighbours count here, unlike the arc test, which also accepts
        // corners. A pixel that meets the outside only at a corner is not part of the outline.
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                border[y * W + x] = at(fill, x, y) && (!at(fill, x - 1, y) || !at(fill, x + 1, y) ||
                                                       !at(fill, x, y - 1) || !at(fill, x, y + 1));
        ASSERT_EQ(snapshot(im.get()), border);
        Image ref = makeImage(W, H);
        detail::ellipseReference(ref.get(), b.cx, b.cy, b.w, b.h, 1);
        EXPECT_EQ(snapshot(ref.get()), border);
        // No spur: each pixel has at least two outline pixels around it.
        // (Half sizes of 2 or less end in a point one pixel wide.)
        if (b.w >= 6 && b.h >= 6) {
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    if (!border[y * W + x])
                        continue;
                    int around = 0;
                    // The test on dx and dy leaves out the pixel itself; each set neighbour adds
                    // 1.
                    for (int dy = -1; dy <= 1; dy++)
                        for (int dx = -1; dx <= 1; dx++)
                            around += (dx || dy) && at(border, x + dx, y + dy);
                    EXPECT_GE(around, 2) << x << "," << y;
                }
            // Closed: a fill from the centre up to the outline stays inside.
            zelImageFillToBorder(im.get(), b.cx, b.cy, 1, 2);
            // Outline and filled inside together must be exactly the filled ellipse. A gap in the
            // outline would let colour out, and a pinched-off part would stay 0.
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    EXPECT_EQ(im->pixels[y][x] != 0, at(fill, x, y)) << x << "," << y;
        }
    }
}

TEST(Ellipses, ThickOutlineIsARingOfThatWidth) {
    for (const int t : {2, 3, 6}) {
        SCOPED_TRACE(t);
        Image im = makeImage(W, H);
        zelImageSetThickness(im.get(), t);
        zelImageEllipse(im.get(), 24, 20, 30, 24, 1);
        // Along the axes the ring is t pixels wide, offsets -(t/2)..t-1-t/2
        // from the one-pixel outline at x = 24 + 15 and y = 20 + 12.
        const int lo = -(t / 2), hi = lo + t - 1;
        // The offsets count inwards, so an even width has its extra pixel outside. For t = 2 they
        // are -1 and 0, giving x = 39 and 40; for t = 3 x runs from 38 to 40, and for t = 6 from
        // 37 to 42.
        for (int x = 24; x < W; x++)
            EXPECT_EQ(im->pixels[20][x] != 0, x >= 39 - hi && x <= 39 - lo) << x;
        for (int y = 20; y < H; y++)
            EXPECT_EQ(im->pixels[y][24] != 0, y >= 32 - hi && y <= 32 - lo) << y;
    }
}

// ---- Pie slices and chords ---------------------------------------------------

TEST(Pies, RandomPartitionsCoverTheFillOnce) {
    // Cuts one full turn at random angles into pies and checks that they neither overlap nor leave
    // gaps. Start angles reach from -2000 to 2000, so slices also lie far outside 0 to 360.
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> start(-2000, 2000), cut(0, 359), pieces(1, 9);
    for (const Box &b : randomBoxes(rng, 60)) {
        const int s0 = start(rng);
        // 0 and 360 are always present, so n pieces need n - 1 further cuts. Equal cuts are
        // allowed and give slices with equal start and end, which must draw nothing.
        std::vector<int> cuts{0, 360};
        for (int i = pieces(rng); i > 1; i--)
            cuts.push_back(cut(rng));
        // Neighbouring cuts become the start and end of a slice, so they must be in ascending
        // order.
        std::sort(cuts.begin(), cuts.end());
        SCOPED_TRACE(describe(b) + " from " + std::to_string(s0));
        std::vector<int> count(W * H, 0), owner(W * H, 0);
        Image all = makeImage(W, H);
        for (size_t i = 0; i + 1 < cuts.size(); i++) {
            Image slice = makeImage(W, H);
            const int s = s0 + cuts[i], e = s0 + cuts[i + 1];
            zelImageFilledArc(slice.get(), b.cx, b.cy, b.w, b.h, s, e, 1, zelArcPie);
            Image ref = makeImage(W, H);
            detail::filledArcReference(ref.get(), b.cx, b.cy, b.w, b.h, s, e, 1, zelArcPie);
            EXPECT_EQ(snapshot(slice.get()), snapshot(ref.get())) << s << ".." << e;
            // Distinct colours over one image: every pixel shows its slice.
            zelImageFilledArc(all.get(), b.cx, b.cy, b.w, b.h, s, e, static_cast<int>(i + 1),
                              zelArcPie);
            // p numbers the pixels row by row: p / W is the row and p % W the column.
            for (int p = 0; p < W * H; p++)
                if (slice->pixels[p / W][p % W]) {
                    count[p]++;
                    owner[p] = static_cast<int>(i + 1);
                }
        }
        const auto fill = modelFill(b.cx, b.cy, b.w, b.h);
        for (int p = 0; p < W * H; p++) {
            // The fill holds 0 or 1, so a count of 2 shows an overlap and a 0 inside the fill
            // shows a gap.
            EXPECT_EQ(count[p], fill[p]) << p % W << "," << p / W;
            EXPECT_EQ(all->pixels[p / W][p % W], owner[p]) << p % W << "," << p / W;
        }
    }
}

TEST(Pies, QuartersAndHalvesByTheirDirections) {
    // The box covers x 6 to 42 and y 5 to 35, so no part of it is clipped.
    const Box b{24, 20, 36, 30};
    const auto fill = modelFill(b.cx, b.cy, b.w, b.h);
    struct Case {
        int s, e, style;
        // Tells whether a pixel at this offset from the centre belongs to the slice. y grows
        // downwards, so 90 degrees points down.
        bool (*in)(int qx, int qy);
    };
    // A pie owns the ray at its start angle but not the one at its end: the pixels straight below
    // the centre belong to 90..180, not to 0..90. The centre itself goes to 0..90 alone. Chords
    // differ, as both halves contain the centre row. A span of 360 is the whole fill, and equal
    // angles are empty.
    const Case cases[] = {
        // 0..90: right of the centre on or below its row, and the centre.
        {0, 90, zelArcPie, [](int qx, int qy) { return (qx > 0 && qy >= 0) || (qx == 0 && qy == 0); }},
        {90, 180, zelArcPie, [](int qx, int qy) { return qx <= 0 && qy > 0; }},
        {-90, 0, zelArcPie, [](int qx, int qy) { return qx >= 0 && qy < 0; }},
        // The chord from 0 to 180 runs along the centre row.
        {0, 180, zelArcChord, [](int, int qy) { return qy >= 0; }},
        {180, 360, zelArcChord, [](int, int qy) { return qy <= 0; }},
        {720, 1080, zelArcPie, [](int, int) { return true; }},
        {45, 45, zelArcPie, [](int, int) { return false; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.s) + ".." + std::to_string(c.e));
        Image im = makeImage(W, H);
        zelImageFilledArc(im.get(), b.cx, b.cy, b.w, b.h, c.s, c.e, 1, c.style);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                EXPECT_EQ(im->pixels[y][x] != 0, at(fill, x, y) && c.in(x - b.cx, y - b.cy))
                    << x << "," << y;
    }
}

TEST(Pies, ChordsOutlinesAndEdgesMatchReference) {
    std::mt19937 rng(24);
    // Start and end are drawn independently, so the end is often smaller than the start.
    std::uniform_int_distribution<int> angle(-800, 800), style(0, 7), thick(1, 4);
    const int styleColors[] = {1, 2, zelColorTransparent, 3};
    Image brush = randomImage(rng, 3, 3, 3);
    for (const Box &b : randomBoxes(rng, 80)) {
        const int s = angle(rng), e = angle(rng), st = style(rng), t = thick(rng);
        for (const int color : {4, zelColorStyled, zelColorBrushed}) {
            SCOPED_TRACE(describe(b) + " " + std::to_string(s) + ".." + std::to_string(e) +
                         " style " + std::to_string(st) + " colour " + std::to_string(color));
            const unsigned seed = rng();
            // Two generators with one seed give both images the same random content, so any later
            // difference comes from the drawing.
            std::mt19937 ra(seed), rr(seed);
            Image a = randomImage(ra, W, H, 5), r = randomImage(rr, W, H, 5);
            for (zelImagePtr im : {a.get(), r.get()}) {
                zelImageSetStyle(im, styleColors, 4);
                zelImageSetBrush(im, brush.get());
                zelImageSetThickness(im, t);
            }
            zelImageFilledArc(a.get(), b.cx, b.cy, b.w, b.h, s, e, color, st);
            detail::filledArcReference(r.get(), b.cx, b.cy, b.w, b.h, s, e, color, st);
            EXPECT_EQ(snapshot(a.get()), snapshot(r.get()));
            // The position in the style pattern must agree too, as a difference there need not
            // show in the pixels.
            EXPECT_EQ(a->styleIndex, r->styleIndex);
            // These draw over the earlier result without a reset, so the pattern position left by
            // the arc carries over into them.
            zelImageFilledEllipse(a.get(), b.cx, b.cy, b.w, b.h, color);
            detail::filledEllipseReference(r.get(), b.cx, b.cy, b.w, b.h, color);
            zelImageEllipse(a.get(), b.cx, b.cy, b.w, b.h, color);
            detail::ellipseReference(r.get(), b.cx, b.cy, b.w, b.h, color);
            EXPECT_EQ(snapshot(a.get()), snapshot(r.get()));
            EXPECT_EQ(a->styleIndex, r->styleIndex);
        }
    }
}

// ---- Rounded rectangles -------------------------------------------------------

TEST(RoundedRectangles, QuarterCircleCornersAndTheirBorder) {
    struct Case {
        int x1, y1, x2, y2, r;
    };
    // Covers square corners, swapped corners, a radius that is too large, a single pixel, a
    // rectangle running off the image and a negative radius.
    const Case cases[] = {{5, 4, 40, 30, 0},  {5, 4, 40, 30, 6},   {40, 30, 5, 4, 9},
                          {5, 4, 40, 30, 100}, {10, 10, 10, 10, 3}, {-5, -8, 20, 50, 7},
                          {5, 4, 40, 30, -3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.r));
        const int x1 = std::min(c.x1, c.x2), x2 = std::max(c.x1, c.x2);
        const int y1 = std::min(c.y1, c.y2), y2 = std::max(c.y1, c.y2);
        // The radius is limited to half the shorter side. For 5,4 to 40,30 the sides are 35 and
        // 26, so 100 becomes 13; -3 becomes 0. This also keeps x1 + r <= x2 - r, which the clamps
        // below need.
        const int r = std::clamp(c.r, 0, std::min(x2 - x1, y2 - y1) / 2);
        std::vector<unsigned char> model(W * H, 0);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                if (x < x1 || x > x2 || y < y1 || y > y2)
                    continue;
                // The nearest point of the rectangle shrunk by r on each side; a pixel is inside
                // if it is at most r from it. With r = 6 and corner 5,4 that point is 11,10: pixel
                // 7,6 gives 16 + 16 = 32 <= 36 and is in, while 6,6 gives 25 + 16 = 41 and is out.
                const int ccx = std::clamp(x, x1 + r, x2 - r);
                const int ccy = std::clamp(y, y1 + r, y2 - r);
                model[y * W + x] = (x - ccx) * (x - ccx) + (y - ccy) * (y - ccy) <= r * r;
            }
        Image im = makeImage(W, H);
        zelImageFilledRoundedRectangle(im.get(), c.x1, c.y1, c.x2, c.y2, c.r, 1);
        EXPECT_EQ(snapshot(im.get()), model);
        Image out = makeImage(W, H);
        zelImageRoundedRectangle(out.get(), c.x1, c.y1, c.x2, c.y2, c.r, 1);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // For the rectangle that runs off the image, at would call the cut rows and
                // columns a border although the shape goes on beyond them, hence the skip below.
                const bool border =
                    at(model, x, y) && (!at(model, x - 1, y) || !at(model, x + 1, y) ||
                                        !at(model, x, y - 1) || !at(model, x, y + 1));
                // Pixels at the image edge are judged by the image alone.
                if (x == 0 || y == 0 || x == W - 1 || y == H - 1)
                    continue;
                EXPECT_EQ(out->pixels[y][x] != 0, border) << x << "," << y;
            }
    }
    // With radius 0 and thickness t, the outline is the thick rectangle.
    for (const int t : {2, 5}) {
        Image a = makeImage(W, H), b = makeImage(W, H);
        zelImageSetThickness(a.get(), t);
        zelImageSetThickness(b.get(), t);
        zelImageRoundedRectangle(a.get(), 6, 5, 38, 30, 0, 1);
        zelImageRectangle(b.get(), 6, 5, 38, 30, 1);
        EXPECT_EQ(mask(a.get()), mask(b.get())) << t;
    }
}

// ---- Bad input ------------------------------------------------------------------

TEST(Ellipses, DegenerateAndExtremeArgumentsStayBounded) {
    const auto started = std::chrono::steady_clock::now();
    // Zero sizes: the arc of a zero box is its centre, and so is the fill.
    Image im = makeImage(20, 20);
    zelImageFilledEllipse(im.get(), 5, 6, 0, 1, 1);
    // The mask has 20 characters and a line break per row, so pixel 5,6 is at 6 * 21 + 5 = 131.
    // This finds the first set pixel; the count below rules out others.
    EXPECT_EQ(mask(im.get()).find('#'), static_cast<size_t>(6 * 21 + 5));
    const auto pixels = snapshot(im.get());
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 1), 1);
    // Negative sizes draw nothing.
    Image neg = makeImage(20, 20);
    zelImageFilledEllipse(neg.get(), 10, 10, -5, 8, 1);
    zelImageEllipse(neg.get(), 10, 10, 8, -5, 1);
    zelImageFilledArc(neg.get(), 10, 10, -8, -8, 0, 90, 1, zelArcPie);
    EXPECT_EQ(mask(neg.get()).find('#'), std::string::npos);
    // Extremes finish quickly and write only inside the image.
    Image big = makeImage(64, 64);
    zelImageSetThickness(big.get(), INT_MAX);
    // No pixels are compared in this loop; the calls have to return, and the time limit at the end
    // covers them. Sums such as centre plus half size, and spans such as INT_MIN to INT_MAX, don't
    // fit an int.
    for (const int v : {INT_MIN, INT_MAX, 0}) {
        zelImageFilledEllipse(big.get(), v, v, INT_MAX, INT_MAX, 1);
        zelImageEllipse(big.get(), v, 32, INT_MAX, INT_MAX, 2);
        zelImageFilledArc(big.get(), 32, v, INT_MAX, INT_MAX, INT_MIN, INT_MAX, 3, zelArcChord);
        zelImageFilledArc(big.get(), 32, 32, INT_MAX, 7, INT_MAX, INT_MIN,
                          4, zelArcPie | zelArcEdged | zelArcNoFill);
        zelImageFilledRoundedRectangle(big.get(), INT_MIN, INT_MIN, INT_MAX, v, INT_MAX, 5);
        zelImageRoundedRectangle(big.get(), INT_MIN, v, INT_MAX, INT_MAX, INT_MAX, 6);
    }
    // The whole image under a huge ellipse is filled.
    Image cover = makeImage(30, 30);
    zelImageFilledEllipse(cover.get(), 15, 15, INT_MAX, INT_MAX, 1);
    EXPECT_EQ(mask(cover.get()).find('.'), std::string::npos);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The limit is generous, meant to catch work that grows with the size of the shape instead of
    // the image.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 20);
}

} // namespace
