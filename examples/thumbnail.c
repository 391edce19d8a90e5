/* thumbnail: reads a JPEG or a PNG, shrinks it to fit a 160 x 160 box
 * keeping its proportions (each pixel the average of the area it covers),
 * and writes the thumbnail as a PNG of up to 256 colours, in C. A
 * transparent background stays transparent.
 *
 *   thumbnail [input.jpg|input.png [output.png]]
 *
 * Without arguments it first draws a picture of its own and writes it as
 * photo.png, then makes thumbnail.png from that file.
 */
#include <stdio.h>

#include "zel.h"

enum { BOX = 160 };

/* A 480 x 320 landscape: sky bands, sun, hills and a house. */
static int drawPhoto(const char *path) {
    zelImagePtr im = zelImageCreate(480, 320);
    FILE *out;
    int i;
    if (im == NULL)
        return 0;
    for (i = 0; i < 16; i++) {
        const int sky = zelImageColorAllocate(im, 60 + i * 8, 120 + i * 7, 230);
        zelImageFilledRectangle(im, 0, i * 14, 479, i * 14 + 13, sky);
    }
    const int sun = zelImageColorAllocate(im, 255, 210, 60);
    zelImageArc(im, 380, 70, 80, 80, 0, 360, sun);
    zelImageFillToBorder(im, 380, 70, sun, sun);

    const int far = zelImageColorAllocate(im, 90, 150, 90);
    const int near = zelImageColorAllocate(im, 40, 120, 50);
    const zelPoint hills[] = {{0, 200}, {120, 140}, {260, 190}, {380, 150},
                              {479, 180}, {479, 319}, {0, 319}};
    const zelPoint field[] = {{0, 260}, {200, 220}, {479, 250}, {479, 319},
                              {0, 319}};
    zelImageFilledPolygon(im, hills, 7, far);
    zelImageFilledPolygon(im, field, 5, near);

    const int wall = zelImageColorAllocate(im, 230, 220, 200);
    const int roof = zelImageColorAllocate(im, 170, 50, 40);
    const int dark = zelImageColorAllocate(im, 60, 40, 30);
    const zelPoint gable[] = {{90, 215}, {150, 170}, {210, 215}};
    zelImageFilledRectangle(im, 100, 215, 200, 280, wall);
    zelImageFilledPolygon(im, gable, 3, roof);
    zelImageFilledRectangle(im, 140, 245, 160, 280, dark);
    zelImageRectangle(im, 100, 215, 200, 280, dark);

    out = fopen(path, "wb");
    if (out != NULL) {
        zelImagePng(im, out);
        if (fclose(out) != 0)
            out = NULL;
    }
    zelImageDestroy(im);
    return out != NULL;
}

/* JPEG files start with the bytes FF D8; anything else is read as PNG. */
static int isJpeg(FILE *in) {
    const int first = getc(in);
    const int second = getc(in);
    rewind(in);
    return first == 0xFF && second == 0xD8;
}

int main(int argc, char **argv) {
    const char *input = argc > 1 ? argv[1] : "photo.png";
    const char *output = argc > 2 ? argv[2] : "thumbnail.png";
    /* 256 colours, no dithering, the longer side at most BOX pixels. A
     * JPEG is decoded at the smallest of libjpeg's scales that still
     * covers the box, so a large photo is never decoded whole. */
    const zelQuantizeOptions options = {256, 0, BOX};
    FILE *in, *out;
    zelImagePtr thumb;

    if (argc < 2 && !drawPhoto(input)) {
        fprintf(stderr, "thumbnail: cannot write %s\n", input);
        return 1;
    }

    in = fopen(input, "rb");
    if (in == NULL) {
        fprintf(stderr, "thumbnail: cannot open %s\n", input);
        return 1;
    }
    if (isJpeg(in)) {
        thumb = zelImageCreateFromJpeg(in, &options);
    } else {
        zelIOCtx *ctx = zelNewFileCtx(in);
        thumb = ctx != NULL ? zelImageCreateFromPngCtxEx(ctx, &options) : NULL;
        if (ctx != NULL)
            ctx->freeCtx(ctx);
    }
    fclose(in);
    if (thumb == NULL) {
        fprintf(stderr, "thumbnail: %s is not a JPEG or PNG the library can read\n", input);
        return 1;
    }

    out = fopen(output, "wb");
    if (out == NULL) {
        fprintf(stderr, "thumbnail: cannot create %s\n", output);
        zelImageDestroy(thumb);
        return 1;
    }
    zelImagePng(thumb, out);
    if (fclose(out) != 0) {
        fprintf(stderr, "thumbnail: cannot write %s\n", output);
        zelImageDestroy(thumb);
        return 1;
    }
    printf("%s: %d x %d, %d colours\n", output, thumb->width, thumb->height, thumb->colorCount);
    zelImageDestroy(thumb);
    return 0;
}
