/* pie_chart: a pie chart with anti-aliased edges and a legend, in C.
 *
 *   pie_chart [output.png]      (default pie_chart.png)
 *
 * Each slice is a zelImageFilledArc pie in the anti-aliasing colour: its
 * edge pixels are blended with what lies under them, the background or
 * the slice before. Slices that make up a full turn cover the ellipse once.
 */
#include <stdio.h>

#include "zel.h"

#define FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#define BOLD_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

enum { WIDTH = 480, HEIGHT = 300 };
enum { CX = 150, CY = 165, DIAMETER = 220 };
enum { LEGEND_X = 300, LEGEND_Y = 95, LEGEND_STEP = 30, SWATCH = 16 };
/* Slices start at the top of the pie, a quarter turn before 0 degrees. */
enum { START = -90 };

static const char *const names[] = {"Rent", "Food", "Travel", "Savings", "Other"};
static const int amounts[] = {38, 24, 14, 16, 8};
static const int rgb[][3] = {{70, 130, 180}, {230, 120, 50}, {90, 170, 90},
                             {200, 70, 90}, {150, 120, 190}};
enum { SLICES = sizeof amounts / sizeof amounts[0] };

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "pie_chart.png";
    const char *err = NULL;
    int total = 0, done = 0, i;
    int r[8];
    char label[48];

    zelImagePtr im = zelImageCreate(WIDTH, HEIGHT);
    if (im == NULL) {
        fputs("out of memory\n", stderr);
        return 1;
    }
    zelImageColorAllocate(im, 255, 255, 255); /* index 0: the background */
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    const int white = zelImageColorAllocate(im, 255, 255, 255);

    /* The slice colours first: the blends of anti-aliased edges take
     * palette slots of their own as they are drawn. */
    int colors[SLICES];
    for (i = 0; i < SLICES; i++) {
        colors[i] = zelImageColorAllocate(im, rgb[i][0], rgb[i][1], rgb[i][2]);
        total += amounts[i];
    }
    for (i = 0; i < SLICES && err == NULL; i++) {
        const int color = colors[i];
        /* Whole degrees from the running total, so the last slice ends
         * exactly where the first began. */
        const int s = START + done * 360 / total;
        done += amounts[i];
        const int e = START + done * 360 / total;
        zelImageSetAntiAliased(im, color);
        zelImageFilledArc(im, CX, CY, DIAMETER, DIAMETER, s, e, zelColorAntiAliased,
                          zelArcPie);

        /* The legend: a rounded swatch and the name with its share. */
        const int y = LEGEND_Y + i * LEGEND_STEP;
        zelImageFilledRoundedRectangle(im, LEGEND_X, y, LEGEND_X + SWATCH, y + SWATCH, 4,
                                       color);
        snprintf(label, sizeof label, "%s  %d%%", names[i], amounts[i] * 100 / total);
        err = zelImageStringTTF(im, r, black, FONT, 11.0, 0.0, LEGEND_X + SWATCH + 10,
                                y + SWATCH - 3, label);
    }

    /* White separators, two pixels wide and smooth, from the centre out. */
    zelImageSetAntiAliased(im, white);
    zelImageSetThickness(im, 2);
    done = 0;
    for (i = 0; i < SLICES; i++) {
        const int deg = ((START + done * 360 / total) % 360 + 360) % 360;
        done += amounts[i];
        zelImageLine(im, CX, CY, CX + DIAMETER / 2 * zelCosT[deg] / 1024,
                     CY + DIAMETER / 2 * zelSinT[deg] / 1024, zelColorAntiAliased);
    }
    zelImageSetThickness(im, 1);

    if (err == NULL)
        err = zelImageStringTTF(im, r, black, BOLD_FONT, 13.0, 0.0, 20, 32,
                                "Monthly budget");
    if (err != NULL) {
        fprintf(stderr, "pie_chart: %s\n", err);
        zelImageDestroy(im);
        return 1;
    }

    FILE *out = fopen(path, "wb");
    if (out == NULL) {
        fprintf(stderr, "pie_chart: cannot create %s\n", path);
        zelImageDestroy(im);
        return 1;
    }
    zelImagePng(im, out);
    const int failed = fclose(out) != 0;
    zelImageDestroy(im);
    if (failed) {
        fprintf(stderr, "pie_chart: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
