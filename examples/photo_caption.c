/* photo_caption: a caption laid over a photo on an RGBA image, in C: a
 * semi-transparent band, text with a soft shadow, a faint watermark, and
 * a soft drop shadow around the picture, written as an RGBA PNG.
 *
 *   photo_caption [input.jpg [output.png]]     (default caption.png)
 *
 * Without an input it paints a landscape of its own instead of reading a
 * JPEG. Every colour is a packed colour: zelRGB(r, g, b) is opaque, and
 * zelRGBA(r, g, b, a) is laid over what lies below by its alpha a.
 */
#include <stdio.h>

#include "zel.h"

#define FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#define BOLD_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

/* The transparent margin around the picture that its shadow falls into. */
enum { MARGIN = 14, SHADOW_OFFSET = 5 };

/* A 480 x 320 landscape in smooth gradients, the size of the example
 * photo of the tests. */
static zelImagePtr paintPhoto(void) {
    zelImagePtr im = zelImageCreateRGBA(480, 320);
    int y;
    if (im == NULL)
        return NULL;
    for (y = 0; y < 320; y++) {
        const int t = y * 255 / 319;
        zelImageLine(im, 0, y, 479, y, zelRGB(70 + t / 3, 130 + t / 4, 225 - t / 3));
    }
    zelImageFilledEllipse(im, 370, 80, 70, 70, zelRGB(255, 214, 90));
    const zelPoint hills[] = {{0, 200}, {120, 140}, {260, 190}, {380, 150},
                              {479, 180}, {479, 319}, {0, 319}};
    const zelPoint field[] = {{0, 260}, {200, 220}, {479, 250}, {479, 319}, {0, 319}};
    zelImageFilledPolygon(im, hills, 7, zelRGB(90, 150, 90));
    zelImageFilledPolygon(im, field, 5, zelRGB(40, 120, 50));
    return im;
}

/* The photo read into an RGBA image: colors 0 asks for true colour. */
static zelImagePtr readPhoto(const char *path) {
    const zelQuantizeOptions truecolour = {0, 0, 0};
    FILE *in = fopen(path, "rb");
    zelImagePtr im;
    if (in == NULL)
        return NULL;
    im = zelImageCreateFromJpeg(in, &truecolour);
    fclose(in);
    return im;
}

/* Text with a soft shadow: the text in a faint black at every offset of a
 * small disc, each laid over the ones before, then the text itself. */
static const char *shadowedText(zelImagePtr im, const char *font, double size, int x, int y,
                                int color, const char *text) {
    int r[8], dx, dy;
    for (dy = -2; dy <= 2; dy++)
        for (dx = -2; dx <= 2; dx++) {
            const char *err;
            if (dx * dx + dy * dy > 5)
                continue;
            err = zelImageStringFT(im, r, zelRGBA(0, 0, 0, 28), font, size, 0.0,
                                   x + dx + 2, y + dy + 2, text);
            if (err != NULL)
                return err;
        }
    return zelImageStringFT(im, r, color, font, size, 0.0, x, y, text);
}

int main(int argc, char **argv) {
    const char *output = argc > 2 ? argv[2] : "caption.png";
    zelImagePtr photo = argc > 1 ? readPhoto(argv[1]) : paintPhoto();
    zelImagePtr im;
    const char *err;
    int i, r[8];

    if (photo == NULL) {
        fprintf(stderr, "photo_caption: cannot read %s\n", argc > 1 ? argv[1] : "the photo");
        return 1;
    }
    const int w = photo->width, h = photo->height;
    /* The caption grows with the photo: its sizes are for 480 pixels. */
    const double s = w / 480.0;
    const int band = (int)(56 * s), left = (int)(16 * s);

    /* The band and the caption on the photo itself. */
    zelImageFilledRectangle(photo, 0, h - band, w - 1, h - 1, zelRGBA(0, 0, 0, 120));
    err = shadowedText(photo, BOLD_FONT, 18.0 * s, left, h - band + (int)(26 * s),
                       zelRGB(255, 255, 255), "Evening over the valley");
    if (err == NULL)
        err = shadowedText(photo, FONT, 10.0 * s, left, h - (int)(12 * s),
                           zelRGBA(255, 255, 255, 210),
                           "3 January 2027, seen from the ridge path");
    /* A watermark, turned, in white at a fifth of full strength. */
    if (err == NULL) {
        zelImageStringFT(NULL, r, 0, BOLD_FONT, 40.0 * s, 0.5, 0, 0, "SAMPLE");
        err = zelImageStringFT(photo, r, zelRGBA(255, 255, 255, 52), BOLD_FONT, 40.0 * s, 0.5,
                               w / 2 - (r[0] + r[4]) / 2, h / 2 - (r[1] + r[5]) / 2,
                               "SAMPLE");
    }
    if (err != NULL) {
        fprintf(stderr, "photo_caption: %s\n", err);
        zelImageDestroy(photo);
        return 1;
    }

    /* A transparent canvas with room for the shadow: rounded rectangles
     * of a faint black, each smaller than the last, so that the shadow
     * darkens towards the picture; the photo is copied over it. */
    im = zelImageCreateRGBA(w + 2 * MARGIN, h + 2 * MARGIN);
    if (im == NULL) {
        fputs("out of memory\n", stderr);
        zelImageDestroy(photo);
        return 1;
    }
    for (i = 0; i < MARGIN - SHADOW_OFFSET; i++) {
        const int inset = MARGIN - SHADOW_OFFSET - i;
        zelImageFilledRoundedRectangle(im, MARGIN + SHADOW_OFFSET - inset,
                                       MARGIN + SHADOW_OFFSET - inset,
                                       MARGIN + SHADOW_OFFSET + w - 1 + inset,
                                       MARGIN + SHADOW_OFFSET + h - 1 + inset, inset + 2,
                                       zelRGBA(0, 0, 0, 14));
    }
    zelImageCopy(im, photo, MARGIN, MARGIN, 0, 0, w, h);
    zelImageDestroy(photo);

    /* Some pixels are partly transparent, so the PNG is written as RGBA. */
    FILE *out = fopen(output, "wb");
    if (out == NULL) {
        fprintf(stderr, "photo_caption: cannot create %s\n", output);
        zelImageDestroy(im);
        return 1;
    }
    const int written = zelImagePngEx(im, out, -1) == 0;
    const int closed = fclose(out) == 0;
    zelImageDestroy(im);
    if (!written || !closed) {
        fprintf(stderr, "photo_caption: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
