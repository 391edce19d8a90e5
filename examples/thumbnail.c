/* thumbnail: reads a JPEG, a WebP or a PNG, turned upright by its EXIF
 * orientation, shrinks it to fit a 160 x 160 box keeping its proportions
 * (each pixel the average of the area it covers), and writes the thumbnail
 * in the format its name ends in: a JPEG (.jpg, .jpeg) or a WebP (.webp) in
 * true colour, else a PNG of up to 256 colours, in C. A transparent
 * background stays transparent (in a JPEG, it is white).
 *
 *   thumbnail [input.jpg|input.webp|input.png [output.png|.jpg|.webp]]
 *
 * Without arguments it first draws a picture of its own and writes it as
 * photo.png, then makes thumbnail.png from that file.
 */
#include <stdio.h>
#include <string.h>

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

enum { PNG, JPEG, WEBP };

/* JPEG files start with the bytes FF D8, WebP files with RIFF....WEBP;
 * anything else is read as PNG. */
static int formatOf(FILE *in) {
    unsigned char head[12];
    const size_t n = fread(head, 1, sizeof(head), in);
    rewind(in);
    if (n >= 2 && head[0] == 0xFF && head[1] == 0xD8)
        return JPEG;
    if (n == 12 && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WEBP", 4) == 0)
        return WEBP;
    return PNG;
}

/* The format a file name asks for by its extension. */
static int formatNamed(const char *path) {
    const char *dot = strrchr(path, '.');
    if (dot != NULL && (strcmp(dot, ".jpg") == 0 || strcmp(dot, ".jpeg") == 0))
        return JPEG;
    if (dot != NULL && strcmp(dot, ".webp") == 0)
        return WEBP;
    return PNG;
}

/* Writes the thumbnail as format says: 0 written, -1 failed. */
static int writeAs(zelImagePtr im, FILE *out, int format) {
    if (format == JPEG)
        return zelImageJpeg(im, out, 85);
    if (format == WEBP)
        return zelImageWebp(im, out, 80);
    return zelImagePngEx(im, out, -1);
}

int main(int argc, char **argv) {
    const char *input = argc > 1 ? argv[1] : "photo.png";
    const char *output = argc > 2 ? argv[2] : "thumbnail.png";
    const int format = formatNamed(output);
    /* 256 colours for a PNG (colours 0, true colour, for a JPEG or WebP),
     * no dithering, the longer side at most BOX pixels. A JPEG is decoded
     * at the smallest of libjpeg's scales that still covers the box, so a
     * large photo is never decoded whole. */
    const zelQuantizeOptions options = {format == PNG ? 256 : 0, 0, BOX};
    FILE *in, *out;
    zelImagePtr thumb;
    int written;

    if (argc < 2 && !drawPhoto(input)) {
        fprintf(stderr, "thumbnail: cannot write %s\n", input);
        return 1;
    }

    in = fopen(input, "rb");
    if (in == NULL) {
        fprintf(stderr, "thumbnail: cannot open %s\n", input);
        return 1;
    }
    if (formatOf(in) == JPEG) {
        thumb = zelImageCreateFromJpeg(in, &options);
    } else if (formatOf(in) == WEBP) {
        thumb = zelImageCreateFromWebp(in, &options);
    } else {
        zelIOCtx *ctx = zelNewFileCtx(in);
        thumb = ctx != NULL ? zelImageCreateFromPngCtxEx(ctx, &options) : NULL;
        if (ctx != NULL)
            ctx->freeCtx(ctx);
    }
    fclose(in);
    if (thumb == NULL) {
        fprintf(stderr, "thumbnail: %s is not a JPEG, WebP or PNG the library can read\n",
                input);
        return 1;
    }

    out = fopen(output, "wb");
    if (out == NULL) {
        fprintf(stderr, "thumbnail: cannot create %s\n", output);
        zelImageDestroy(thumb);
        return 1;
    }
    written = writeAs(thumb, out, format);
    if (fclose(out) != 0 || written != 0) {
        fprintf(stderr, "thumbnail: cannot write %s\n", output);
        zelImageDestroy(thumb);
        return 1;
    }
    if (zelImageIsRGBA(thumb))
        printf("%s: %d x %d\n", output, thumb->width, thumb->height);
    else
        printf("%s: %d x %d, %d colours\n", output, thumb->width, thumb->height,
               thumb->colorCount);
    zelImageDestroy(thumb);
    return 0;
}
