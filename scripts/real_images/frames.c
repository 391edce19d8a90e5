/* Reads a GIF frame by frame with zel and writes every frame as
 * "w h delay\n" and RGBA bytes, up to 300 frames.
 * Usage: frames FILE RAW. Exit 2: zel could not open FILE as a GIF. */
#include <zel.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 3)
        return 1;
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL)
        return 2;
    zelIOCtx *ctx = zelNewFileCtx(f);
    zelGifReader *r = zelGifReaderNew(ctx);
    if (r == NULL)
        return 2;
    FILE *out = fopen(argv[2], "wb");
    zelImagePtr im;
    int delay = 0;
    for (int n = 0; n < 300 && (im = zelGifReaderNext(r, &delay)) != NULL; n++) {
        fprintf(out, "%d %d %d\n", im->width, im->height, delay);
        for (int y = 0; y < im->height; y++)
            for (int x = 0; x < im->width; x++) {
                int i = im->pixels[y][x];
                unsigned char px[4] = {(unsigned char)im->red[i], (unsigned char)im->green[i],
                                       (unsigned char)im->blue[i], i == im->transparent ? 0 : 255};
                fwrite(px, 1, 4, out);
            }
        zelImageDestroy(im);
    }
    fclose(out);
    zelGifReaderFree(r);
    ctx->freeCtx(ctx);
    fclose(f);
    return 0;
}
