/* Reads one file with zel and writes its pixels as "w h\n" and RGBA bytes;
 * with a codec and a path, also writes the image in that codec there.
 * Usage: dump png|pngpal|gif|jpeg FILE RAW [png|webp|gif OUT]
 * png and jpeg read into an RGBA image with the stored orientation; pngpal
 * and gif read into a palette image. Exit 2: zel could not read FILE;
 * 4: zel could not write it. */
#include <zel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void *slurp(const char *path, int *size) {
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    void *data = malloc(n > 0 ? (size_t)n : 1);
    *size = (int)fread(data, 1, (size_t)n, f);
    fclose(f);
    return data;
}

static zelImagePtr readAs(const char *kind, const char *path, const void *data, int size) {
    zelQuantizeOptions rgba = {0, zelQuantizeKeepOrientation, 0};
    if (strcmp(kind, "png") == 0) {
        FILE *f = fopen(path, "rb");
        zelIOCtx *ctx = zelNewFileCtx(f);
        zelImagePtr im = zelImageCreateFromPngCtxEx(ctx, &rgba);
        ctx->freeCtx(ctx);
        fclose(f);
        return im;
    }
    if (strcmp(kind, "pngpal") == 0) {
        FILE *f = fopen(path, "rb");
        zelImagePtr im = zelImageCreateFromPng(f);
        fclose(f);
        return im;
    }
    if (strcmp(kind, "gif") == 0)
        return zelImageCreateFromGifPtr(size, data);
    if (strcmp(kind, "jpeg") == 0)
        return zelImageCreateFromJpegPtr(size, data, &rgba);
    return NULL;
}

static void writeRaw(FILE *out, const zelImage *im) {
    fprintf(out, "%d %d\n", im->width, im->height);
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            unsigned char px[4];
            if (im->isRGBA) {
                uint32_t c = im->rgbaPixels[y][x];
                px[0] = (unsigned char)(c >> 16);
                px[1] = (unsigned char)(c >> 8);
                px[2] = (unsigned char)c;
                px[3] = (unsigned char)(255 - (c >> 24));
            } else {
                int i = im->pixels[y][x];
                px[0] = (unsigned char)im->red[i];
                px[1] = (unsigned char)im->green[i];
                px[2] = (unsigned char)im->blue[i];
                px[3] = i == im->transparent ? 0 : 255;
            }
            fwrite(px, 1, 4, out);
        }
}

int main(int argc, char **argv) {
    if (argc != 4 && argc != 6)
        return 1;
    int size = 0;
    void *data = slurp(argv[2], &size);
    if (data == NULL)
        return 2;
    zelImagePtr im = readAs(argv[1], argv[2], data, size);
    free(data);
    if (im == NULL)
        return 2;
    FILE *raw = fopen(argv[3], "wb");
    writeRaw(raw, im);
    fclose(raw);
    if (argc == 6) {
        int n = 0;
        void *bytes = NULL;
        if (strcmp(argv[4], "png") == 0)
            bytes = zelImagePngPtr(im, &n);
        else if (strcmp(argv[4], "webp") == 0)
            bytes = zelImageWebpPtr(im, &n, zelWebpLossless);
        else if (strcmp(argv[4], "gif") == 0)
            bytes = zelImageGifPtr(im, &n);
        if (bytes == NULL)
            return 4;
        FILE *out = fopen(argv[5], "wb");
        fwrite(bytes, 1, (size_t)n, out);
        fclose(out);
        zelFree(bytes);
    }
    zelImageDestroy(im);
    return 0;
}
