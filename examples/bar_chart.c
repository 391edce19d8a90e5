/* bar_chart: a bar chart with axes, tick marks and TrueType labels, in C.
 *
 *   bar_chart [output.png]      (default bar_chart.png)
 *
 * Labels are measured first (zelImageStringTTF without an image) so that
 * they can be centred under their bars and right-aligned beside the axis.
 */
#include <stdio.h>

#include "zel.h"

#define FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#define BOLD_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

enum { WIDTH = 480, HEIGHT = 300 };
/* The plot area, in image pixels. */
enum { LEFT = 60, RIGHT = 460, TOP = 50, BOTTOM = 250 };
enum { MAX_VALUE = 40, TICK_STEP = 10 };
#define QUARTER_TURN 1.5707963

static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun"};
static const int sales[] = {12, 19, 27, 23, 34, 30};
enum { BAR_COUNT = sizeof sales / sizeof sales[0] };

/* The rectangle of a text set at angle 0 from the origin (0, 0): columns
 * r[0] (left) to r[2] (right), rows r[5] (top, negative) to r[1] (bottom,
 * below the baseline). Adding x and y to them gives the rectangle of the
 * text drawn at (x, y). */
static const char *measure(const char *font, double size, const char *text,
                           int r[8]) {
    return zelImageStringTTF(NULL, r, 0, font, size, 0.0, 0, 0, text);
}

/* Draws text centred on column cx, on the baseline at row baseline: labels
 * of one row share a baseline however tall their letters are. */
static const char *centred(zelImagePtr im, int color, const char *font,
                           double size, int cx, int baseline, const char *text) {
    int r[8];
    const char *err = measure(font, size, text, r);
    if (err != NULL)
        return err;
    return zelImageStringTTF(im, r, color, font, size, 0.0,
                             cx - (r[0] + r[2]) / 2, baseline, text);
}

static int valueToY(int value) {
    return BOTTOM - value * (BOTTOM - TOP) / MAX_VALUE;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "bar_chart.png";
    const char *err = NULL;
    char label[16];
    int r[8];
    int i;

    zelImagePtr im = zelImageCreate(WIDTH, HEIGHT);
    if (im == NULL) {
        fputs("out of memory\n", stderr);
        return 1;
    }
    /* Every pixel of a new image is index 0: the first colour is the
     * background. */
    zelImageColorAllocate(im, 255, 255, 255);
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    const int grid = zelImageColorAllocate(im, 200, 200, 200);
    const int bar = zelImageColorAllocate(im, 70, 130, 180);
    const int barEdge = zelImageColorAllocate(im, 30, 70, 110);

    /* Grid lines, dashed, with the value beside each tick. */
    for (i = 0; i <= MAX_VALUE && err == NULL; i += TICK_STEP) {
        const int y = valueToY(i);
        if (i > 0)
            zelImageDashedLine(im, LEFT + 1, y, RIGHT, y, grid);
        zelImageLine(im, LEFT - 5, y, LEFT, y, black);
        /* Right-aligned to the tick, centred on it. */
        snprintf(label, sizeof label, "%d", i);
        err = measure(FONT, 9.0, label, r);
        if (err == NULL)
            err = zelImageStringTTF(im, r, black, FONT, 9.0, 0.0, LEFT - 9 - r[2],
                                    y - (r[1] + r[5]) / 2, label);
    }

    /* The bars, each with its month below and its value above. */
    const int slot = (RIGHT - LEFT) / BAR_COUNT;
    for (i = 0; i < BAR_COUNT && err == NULL; i++) {
        const int x1 = LEFT + i * slot + slot / 5;
        const int x2 = LEFT + (i + 1) * slot - slot / 5;
        const int y = valueToY(sales[i]);
        zelImageFilledRectangle(im, x1, y, x2, BOTTOM - 1, bar);
        zelImageRectangle(im, x1, y, x2, BOTTOM - 1, barEdge);
        snprintf(label, sizeof label, "%d", sales[i]);
        err = centred(im, barEdge, FONT, 9.0, (x1 + x2) / 2, y - 5, label);
        if (err == NULL)
            err = centred(im, black, FONT, 10.0, (x1 + x2) / 2, BOTTOM + 20,
                          months[i]);
    }

    /* Axes last, so that they lie over the bars' bottom edges, two pixels
     * wide: the extra column lies left of the line, the extra row above. */
    zelImageSetThickness(im, 2);
    zelImageLine(im, LEFT, TOP - 10, LEFT, BOTTOM, black);
    zelImageLine(im, LEFT, BOTTOM, RIGHT, BOTTOM, black);
    zelImageSetThickness(im, 1);

    if (err == NULL)
        err = centred(im, black, BOLD_FONT, 13.0, (LEFT + RIGHT) / 2, 28,
                      "Units sold, first half-year");
    /* The axis title reads upward, a quarter turn counter-clockwise. The
     * midpoint of two opposite corners is the centre of the text whatever
     * its angle: measured at the origin, it tells where to start. */
    if (err == NULL)
        err = zelImageStringTTF(NULL, r, 0, FONT, 10.0, QUARTER_TURN, 0, 0,
                                "Thousands");
    if (err == NULL)
        err = zelImageStringTTF(im, r, black, FONT, 10.0, QUARTER_TURN,
                                20 - (r[0] + r[4]) / 2,
                                (TOP + BOTTOM) / 2 - (r[1] + r[5]) / 2,
                                "Thousands");

    if (err != NULL) {
        fprintf(stderr, "bar_chart: %s\n", err);
        zelImageDestroy(im);
        return 1;
    }

    FILE *out = fopen(path, "wb");
    if (out == NULL) {
        fprintf(stderr, "bar_chart: cannot create %s\n", path);
        zelImageDestroy(im);
        return 1;
    }
    zelImagePng(im, out);
    const int failed = fclose(out) != 0;
    zelImageDestroy(im);
    if (failed) {
        fprintf(stderr, "bar_chart: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
