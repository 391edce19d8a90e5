/* thumbnail: reads a PNG, shrinks it to fit a 160 x 160 box keeping its
 * proportions, and writes the thumbnail as a PNG, in C.
 *
 *   thumbnail [input.png [output.png]]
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

int main(int argc, char **argv) {
    const char *input = argc > 1 ? argv[1] : "photo.png";
    const char *output = argc > 2 ? argv[2] : "thumbnail.png";
    FILE *in, *out;
    zelImagePtr photo, thumb;
    int w, h;

    if (argc < 2 && !drawPhoto(input)) {
        fprintf(stderr, "thumbnail: cannot write %s\n", input);
        return 1;
    }

    in = fopen(input, "rb");
    if (in == NULL) {
        fprintf(stderr, "thumbnail: cannot open %s\n", input);
        return 1;
    }
    photo = zelImageCreateFromPng(in);
    fclose(in);
    if (photo == NULL) {
        fprintf(stderr, "thumbnail: %s is not a PNG the library can read\n", input);
        return 1;
    }

    /* Fit the longer side to the box; never enlarge. */
    w = photo->width;
    h = photo->height;
    if (w > BOX || h > BOX) {
        if (w >= h) {
            h = (int)((long long)h * BOX / w);
            w = BOX;
        } else {
            w = (int)((long long)w * BOX / h);
            h = BOX;
        }
        if (w < 1)
            w = 1;
        if (h < 1)
            h = 1;
    }

    thumb = zelImageCreate(w, h);
    if (thumb == NULL) {
        fputs("thumbnail: out of memory\n", stderr);
        zelImageDestroy(photo);
        return 1;
    }
    /* Pixels the copy skips, the source's transparent ones, keep the new
     * image's index 0: make that slot the transparent colour. */
    if (photo->transparent >= 0) {
        const int t = photo->transparent;
        zelImageColorTransparent(
            thumb, zelImageColorAllocate(thumb, photo->red[t], photo->green[t],
                                         photo->blue[t]));
    }
    /* The copy brings the colours it uses into the thumbnail's palette. */
    zelImageCopyResized(thumb, photo, 0, 0, 0, 0, w, h, photo->width, photo->height);
    zelImageInterlace(thumb, photo->interlace);
    zelImageDestroy(photo);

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
    printf("%s: %d x %d\n", output, w, h);
    zelImageDestroy(thumb);
    return 0;
}
