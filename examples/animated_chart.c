/* animated_chart: a line chart whose cursor sweeps across it, written as an
 * animated GIF, in C.
 *
 *   animated_chart [output.gif]      (default animated_chart.gif)
 *
 * Each frame is drawn whole, as a program would draw any still image; the
 * GIF writer stores only what changed from one frame to the next (here the
 * cursor, its marker and the reading beside it), so the file stays small.
 */
#include <stdio.h>

#include "zel.h"

#define FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#define BOLD_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

enum { WIDTH = 360, HEIGHT = 220 };
/* The plot area, in image pixels. */
enum { LEFT = 40, RIGHT = 340, TOP = 40, BOTTOM = 190 };
enum { MAX_VALUE = 50, TICK_STEP = 10 };
enum { FRAMES = 40, DELAY = 8 }; /* centiseconds per frame */

/* A year of readings, one a month. */
static const int readings[] = {12, 18, 15, 27, 33, 29, 41, 38, 45, 36, 30, 22};
enum { COUNT = sizeof readings / sizeof readings[0] };
static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

static int valueToY(int value) {
    return BOTTOM - value * (BOTTOM - TOP) / MAX_VALUE;
}

static int indexToX(int i) { return LEFT + i * (RIGHT - LEFT) / (COUNT - 1); }

/* The reading at column x, straight between the two months around it. */
static int valueAt(int x) {
    const int step = (RIGHT - LEFT) / (COUNT - 1);
    int i = (x - LEFT) / step;
    if (i >= COUNT - 1)
        i = COUNT - 2;
    const int x0 = indexToX(i);
    return readings[i] + (readings[i + 1] - readings[i]) * (x - x0) / step;
}

/* One frame with the cursor at column cursor; null on failure (err set). */
static zelImagePtr drawFrame(int cursor, const char **err) {
    char label[32];
    int r[8];
    int i;
    zelImagePtr im = zelImageCreate(WIDTH, HEIGHT);
    if (im == NULL) {
        *err = "out of memory";
        return NULL;
    }
    /* The same colours in the same order in every frame: one colour table
     * serves the whole animation. */
    zelImageColorAllocate(im, 255, 255, 255);
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    const int grid = zelImageColorAllocate(im, 215, 215, 215);
    const int line = zelImageColorAllocate(im, 40, 110, 190);
    const int fill = zelImageColorAllocate(im, 220, 235, 250);
    const int cursorColour = zelImageColorAllocate(im, 210, 60, 40);

    for (i = TICK_STEP; i <= MAX_VALUE; i += TICK_STEP)
        zelImageLine(im, LEFT + 1, valueToY(i), RIGHT, valueToY(i), grid);
    /* The area under the readings, then the line over it. */
    for (i = 0; i + 1 < COUNT; i++) {
        const zelPoint area[4] = {{indexToX(i), valueToY(readings[i])},
                                  {indexToX(i + 1), valueToY(readings[i + 1])},
                                  {indexToX(i + 1), BOTTOM - 1},
                                  {indexToX(i), BOTTOM - 1}};
        zelImageFilledPolygon(im, area, 4, fill);
    }
    for (i = 0; i + 1 < COUNT; i++)
        zelImageLine(im, indexToX(i), valueToY(readings[i]), indexToX(i + 1),
                     valueToY(readings[i + 1]), line);
    zelImageLine(im, LEFT, TOP - 10, LEFT, BOTTOM, black);
    zelImageLine(im, LEFT, BOTTOM, RIGHT, BOTTOM, black);

    /* The cursor, a marker where it crosses the line, and its reading. */
    const int value = valueAt(cursor);
    zelImageLine(im, cursor, TOP - 10, cursor, BOTTOM - 1, cursorColour);
    zelImageFilledRectangle(im, cursor - 3, valueToY(value) - 3, cursor + 3,
                            valueToY(value) + 3, cursorColour);
    const int month = (cursor - LEFT + (RIGHT - LEFT) / (COUNT - 1) / 2) /
                      ((RIGHT - LEFT) / (COUNT - 1));
    snprintf(label, sizeof label, "%s %d", months[month], value);
    /* The reading beside the marker, on the side with room for it. */
    *err = zelImageStringTTF(NULL, r, 0, FONT, 9.0, 0.0, 0, 0, label);
    if (*err == NULL) {
        const int x = cursor + 8 + r[2] < RIGHT ? cursor + 8 : cursor - 8 - r[2];
        *err = zelImageStringTTF(im, r, black, FONT, 9.0, 0.0, x, valueToY(value) - 8, label);
    }
    if (*err == NULL)
        *err = zelImageStringTTF(im, r, black, BOLD_FONT, 12.0, 0.0, LEFT, 24,
                                 "Readings, last year");
    if (*err != NULL) {
        zelImageDestroy(im);
        return NULL;
    }
    return im;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "animated_chart.gif";
    const char *err = NULL;
    int i;

    FILE *out = fopen(path, "wb");
    if (out == NULL) {
        fprintf(stderr, "animated_chart: cannot create %s\n", path);
        return 1;
    }
    zelIOCtx *ctx = zelNewFileCtx(out);
    /* 0: loop forever. */
    zelGifWriter *gif = ctx != NULL ? zelGifWriterNew(ctx, WIDTH, HEIGHT, 0) : NULL;
    int failed = gif == NULL;
    for (i = 0; i < FRAMES && !failed; i++) {
        zelImagePtr frame = drawFrame(LEFT + 1 + i * (RIGHT - LEFT - 2) / (FRAMES - 1), &err);
        failed = frame == NULL || zelGifWriterAdd(gif, frame, DELAY) != 0;
        zelImageDestroy(frame);
    }
    /* Ends the GIF and frees the writer, also after a failure. */
    if (gif != NULL && zelGifWriterEnd(gif) != 0)
        failed = 1;
    if (ctx != NULL)
        ctx->freeCtx(ctx);
    if (fclose(out) != 0)
        failed = 1;
    if (failed) {
        fprintf(stderr, "animated_chart: cannot write %s%s%s\n", path, err ? ": " : "",
                err ? err : "");
        return 1;
    }
    return 0;
}
