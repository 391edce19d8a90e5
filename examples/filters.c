/* filters: the resampling filters of zelImageScaleFilter side by side, in C.
 *
 *   filters [output.png]      (default filters.png)
 *
 * Top row: a zone plate (rings that get finer towards the corners) of
 * 360 x 360 reduced to 90 x 90 by each filter: nearest repeats the wrong
 * rings (aliasing), the box average leaves ghosts of them, the smooth
 * filters fade them to grey, Lanczos-3 keeping the coarse rings sharpest.
 * Bottom row: a 12 x 12 corner of a small picture (a disc, a line and a
 * checkerboard) enlarged to 90 x 90.
 */
#include <math.h>
#include <stdio.h>

#include "zel.h"

#define FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

enum { SIDE = 90, GAP = 10, TOP = 22, PLATE = 360, TINY = 12 };
enum { WIDTH = 5 * SIDE + 6 * GAP, HEIGHT = TOP + 2 * SIDE + GAP + 18 };

static const int filters[5] = {zelFilterNearest, zelFilterBox, zelFilterBilinear,
                               zelFilterBicubic, zelFilterLanczos3};
static const char *names[5] = {"nearest", "box", "bilinear", "bicubic", "lanczos3"};

/* A grey image of side x side from a function of the pixel centre. */
static zelImagePtr greyImage(int side, int (*grey)(double x, double y, int side)) {
    zelImagePtr im = zelImageCreate(side, side);
    int x, y, g;
    if (im == NULL)
        return NULL;
    for (g = 0; g < 256; g++)
        zelImageColorAllocate(im, g, g, g);
    for (y = 0; y < side; y++)
        for (x = 0; x < side; x++)
            zelImageSetPixel(im, x, y, grey(x + 0.5, y + 0.5, side));
    return im;
}

static int zonePlate(double x, double y, int side) {
    const double dx = x - side / 2.0, dy = y - side / 2.0;
    return (int)lround(127.5 + 127.5 * cos(3.14159265358979 * (dx * dx + dy * dy) / side));
}

static int tinyPicture(double x, double y, int side) {
    const double dx = x - 4.5, dy = y - 5;
    (void)side;
    if (dx * dx + dy * dy < 9)
        return 40;
    if (fabs(x - y - 1) < 0.6)
        return 0;
    return ((int)x + (int)y) % 2 ? 230 : 160;
}

/* Draws src at (x, y) of dst, colour by colour (both are grey). */
static void paste(zelImagePtr dst, zelImagePtr src, int x, int y) {
    zelImageCopy(dst, src, x, y, 0, 0, src->width, src->height);
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "filters.png";
    zelImagePtr plate = greyImage(PLATE, zonePlate);
    zelImagePtr tiny = greyImage(TINY, tinyPicture);
    zelImagePtr im = zelImageCreate(WIDTH, HEIGHT);
    const zelQuantizeOptions greys = {256, 0, 0};
    int i, g, black;
    FILE *out;
    if (plate == NULL || tiny == NULL || im == NULL) {
        fputs("out of memory\n", stderr);
        zelImageDestroy(plate);
        zelImageDestroy(tiny);
        zelImageDestroy(im);
        return 1;
    }
    /* Every grey, so that the copies find their colours exactly. */
    for (g = 255; g >= 0; g--)
        zelImageColorAllocate(im, g, g, g);
    black = zelImageColorExact(im, 0, 0, 0);
    for (i = 0; i < 5; i++) {
        const int x = GAP + i * (SIDE + GAP);
        zelImagePtr small = zelImageScaleFilter(plate, SIDE, SIDE, filters[i], &greys);
        zelImagePtr large = zelImageScaleFilter(tiny, SIDE, SIDE, filters[i], &greys);
        if (small == NULL || large == NULL) {
            fputs("scaling failed\n", stderr);
            zelImageDestroy(small);
            zelImageDestroy(large);
            break;
        }
        const char *err = zelImageStringFT(im, NULL, black, FONT, 9, 0, x, 15, (char *)names[i]);
        if (err != NULL)
            fprintf(stderr, "%s\n", err);
        paste(im, small, x, TOP);
        paste(im, large, x, TOP + SIDE + GAP);
        zelImageDestroy(small);
        zelImageDestroy(large);
    }
    out = fopen(path, "wb");
    if (out == NULL) {
        perror(path);
    } else {
        zelImagePng(im, out);
        fclose(out);
    }
    zelImageDestroy(plate);
    zelImageDestroy(tiny);
    zelImageDestroy(im);
    return out == NULL || i < 5;
}
