/* shapes: the thick-line rule drawn large, and thick, rounded and
 * anti-aliased shapes, in C.
 *
 *   shapes [output.png]      (default shapes.png)
 *
 * Left: a line 4 pixels wide from (2, 7) to (11, 3) on a 14 x 10 image,
 * enlarged 16 times. It covers the pixels whose centres (the dots) lie in
 * the rectangle drawn over it: 4 wide, reaching 2 past each end. Right:
 * a polygon outline 6 wide (round joins), a rounded rectangle outline 3
 * wide, and anti-aliased ellipse, pie slice and circle.
 */
#include <stdio.h>
#include <math.h>

#include "zel.h"

#define FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

#define PI 3.14159265358979323846

enum { WIDTH = 480, HEIGHT = 300 };
enum { ZOOM = 16, SMALL_W = 14, SMALL_H = 10, PANEL_X = 8, PANEL_Y = 40 };
enum { T = 4, X1 = 2, Y1 = 7, X2 = 11, Y2 = 3 };

/* A point of the small image, in pixels of the enlarged one. */
static int zoomX(double x) { return PANEL_X + (int)lround((x + 0.5) * ZOOM - 0.5); }
static int zoomY(double y) { return PANEL_Y + (int)lround((y + 0.5) * ZOOM - 0.5); }

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "shapes.png";
    const char *err = NULL;
    int r[8], i;

    zelImagePtr im = zelImageCreate(WIDTH, HEIGHT);
    zelImagePtr small = zelImageCreate(SMALL_W, SMALL_H);
    if (im == NULL || small == NULL) {
        fputs("out of memory\n", stderr);
        zelImageDestroy(im);
        zelImageDestroy(small);
        return 1;
    }
    zelImageColorAllocate(im, 255, 255, 255);
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    const int grid = zelImageColorAllocate(im, 190, 190, 190);
    const int ink = zelImageColorAllocate(im, 120, 170, 220);
    const int red = zelImageColorAllocate(im, 200, 40, 40);
    const int green = zelImageColorAllocate(im, 60, 150, 80);
    const int orange = zelImageColorAllocate(im, 235, 140, 40);
    const int purple = zelImageColorAllocate(im, 130, 80, 170);

    /* The rule, enlarged: pixels, grid, centres, then the ideal rectangle. */
    zelImageColorAllocate(small, 255, 255, 255);
    zelImageColorAllocate(small, 120, 170, 220);
    zelImageSetThickness(small, T);
    zelImageLine(small, X1, Y1, X2, Y2, 1);
    zelImageCopyResized(im, small, PANEL_X, PANEL_Y, 0, 0, SMALL_W * ZOOM, SMALL_H * ZOOM,
                        SMALL_W, SMALL_H);
    for (i = 0; i <= SMALL_W; i++)
        zelImageLine(im, PANEL_X + i * ZOOM, PANEL_Y, PANEL_X + i * ZOOM,
                     PANEL_Y + SMALL_H * ZOOM, grid);
    for (i = 0; i <= SMALL_H; i++)
        zelImageLine(im, PANEL_X, PANEL_Y + i * ZOOM, PANEL_X + SMALL_W * ZOOM,
                     PANEL_Y + i * ZOOM, grid);
    for (i = 0; i < SMALL_W * SMALL_H; i++)
        zelImageFilledRectangle(im, zoomX(i % SMALL_W) - 1, zoomY(i / SMALL_W) - 1,
                                zoomX(i % SMALL_W) + 1, zoomY(i / SMALL_W) + 1, black);
    {
        const double dx = X2 - X1, dy = Y2 - Y1, len = sqrt(dx * dx + dy * dy);
        const double ux = dx / len * T / 2, uy = dy / len * T / 2;
        /* The normal whose larger part is positive: down for this line. */
        const double nx = -uy, ny = ux;
        const double cx[4] = {X1 - ux - nx, X2 + ux - nx, X2 + ux + nx, X1 - ux + nx};
        const double cy[4] = {Y1 - uy - ny, Y2 + uy - ny, Y2 + uy + ny, Y1 - uy + ny};
        zelImageSetAntiAliased(im, red);
        zelImageSetThickness(im, 2);
        for (i = 0; i < 4; i++)
            zelImageLine(im, zoomX(cx[i]), zoomY(cy[i]), zoomX(cx[(i + 1) % 4]),
                         zoomY(cy[(i + 1) % 4]), zelColorAntiAliased);
        zelImageSetThickness(im, 1);
    }

    /* Thick outlines: a star with round joins, a rounded rectangle. */
    {
        zelPoint star[10];
        for (i = 0; i < 10; i++) {
            const double a = -PI / 2 + i * PI / 5;
            const double radius = i % 2 ? 22 : 52;
            star[i].x = 305 + (int)lround(radius * cos(a));
            star[i].y = 100 + (int)lround(radius * sin(a));
        }
        zelImageSetThickness(im, 6);
        zelImagePolygon(im, star, 10, green);
        zelImageSetThickness(im, 3);
        zelImageRoundedRectangle(im, 380, 52, 465, 148, 18, purple);
        zelImageSetThickness(im, 1);
    }

    /* Anti-aliased: a filled ellipse, a pie slice with its edges, a ring. */
    zelImageSetAntiAliased(im, orange);
    zelImageFilledEllipse(im, 290, 225, 90, 60, zelColorAntiAliased);
    zelImageSetAntiAliased(im, red);
    zelImageFilledArc(im, 365, 230, 80, 80, 200, 340, zelColorAntiAliased, zelArcPie);
    zelImageSetAntiAliased(im, ink);
    zelImageSetThickness(im, 4);
    zelImageEllipse(im, 435, 225, 56, 56, zelColorAntiAliased);
    zelImageSetThickness(im, 1);

    err = zelImageStringTTF(im, r, black, FONT, 11.0, 0.0, PANEL_X, 26,
                            "A line 4 wide: the centres inside");
    if (err == NULL)
        err = zelImageStringTTF(im, r, black, FONT, 11.0, 0.0, 262, 26,
                                "Thick, rounded, anti-aliased");
    zelImageDestroy(small);
    if (err != NULL) {
        fprintf(stderr, "shapes: %s\n", err);
        zelImageDestroy(im);
        return 1;
    }
    FILE *out = fopen(path, "wb");
    if (out == NULL) {
        fprintf(stderr, "shapes: cannot create %s\n", path);
        zelImageDestroy(im);
        return 1;
    }
    zelImagePng(im, out);
    const int failed = fclose(out) != 0;
    zelImageDestroy(im);
    if (failed) {
        fprintf(stderr, "shapes: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
