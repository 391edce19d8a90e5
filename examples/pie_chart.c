/* pie_chart: a pie chart with anti-aliased edges and a legend, in C, drawn
 * on a palette image and, by the very same calls, on an RGBA image.
 *
 *   pie_chart [output.png [output_rgba.png]]
 *             (default pie_chart.png and pie_chart_rgba.png)
 *
 * Each slice is a zelImageFilledArc pie in the anti-aliasing colour: its
 * edge pixels are blended with what lies under them, the background or
 * the slice before. Slices that make up a full turn cover the ellipse once.
 * On the palette image the blends take palette slots; on the RGBA image
 * they are exact, and the colour calls simply return packed colours.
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

/* Draws the chart on im and writes it to path: 0 on success. */
static int chart(zelImagePtr im, const char *path) {
    const char *err = NULL;
    int total = 0, done = 0, i;
    int r[8];
    char label[48];

    /* Index 0 of a palette image is its background; an RGBA image starts
     * transparent, so it is filled. */
    const int background = zelImageColorAllocate(im, 255, 255, 255);
    if (zelImageIsRGBA(im))
        zelImageFilledRectangle(im, 0, 0, WIDTH - 1, HEIGHT - 1, background);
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
        return 1;
    }

    FILE *out = fopen(path, "wb");
    if (out == NULL) {
        fprintf(stderr, "pie_chart: cannot create %s\n", path);
        return 1;
    }
    zelImagePng(im, out);
    if (fclose(out) != 0) {
        fprintf(stderr, "pie_chart: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    const char *paths[2] = {argc > 1 ? argv[1] : "pie_chart.png",
                            argc > 2 ? argv[2] : "pie_chart_rgba.png"};
    int k;
    for (k = 0; k < 2; k++) {
        zelImagePtr im = k == 0 ? zelImageCreate(WIDTH, HEIGHT)
                                : zelImageCreateRGBA(WIDTH, HEIGHT);
        if (im == NULL) {
            fputs("out of memory\n", stderr);
            return 1;
        }
        const int failed = chart(im, paths[k]);
        zelImageDestroy(im);
        if (failed)
            return 1;
    }
    return 0;
}
