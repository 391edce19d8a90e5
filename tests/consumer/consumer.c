/* Built against an installed copy of the library through pkg-config. A PNG
 * goes out and back through memory, so that a static link needs every
 * library the codecs use. */
#include <stdio.h>
#include <string.h>

#include <zel.h>

/* im written as PNG and read back: the pixel at (x, y) must keep its colour. */
static int pngRoundTrip(zelImagePtr im, int x, int y) {
    int size = 0;
    void *png = zelImagePngPtr(im, &size);
    zelIOCtx *ctx = png != NULL ? zelNewDynamicCtx(size, png) : NULL;
    zelImagePtr back = ctx != NULL ? zelImageCreateFromPngCtx(ctx) : NULL;
    int same = 0;
    if (back != NULL) {
        const int p = zelImageGetPixel(im, x, y);
        const int q = zelImageGetPixel(back, x, y);
        same = back->width == im->width && back->height == im->height &&
               back->red[q] == im->red[p] && back->green[q] == im->green[p] &&
               back->blue[q] == im->blue[p];
        zelImageDestroy(back);
    }
    if (ctx != NULL)
        ctx->freeCtx(ctx);
    else
        zelFree(png);
    return same;
}

int main(void) {
    zelImagePtr im = zelImageCreate(4, 3);
    char text[] = "a b";
    char *cursor = NULL;
    int ok = 1;
    if (im == NULL)
        return 1;
    ok &= zelImageColorResolve(im, 255, 255, 255) == 0;
    ok &= zelImageColorAllocate(im, 0, 0, 0) == 1;
    zelImageSetPixel(im, 3, 2, 1);
    ok &= zelImageGetPixel(im, 3, 2) == 1;
    ok &= pngRoundTrip(im, 3, 2);
    ok &= strcmp(zel_strtok_r(text, " ", &cursor), "a") == 0;
    ok &= strcmp(zelVersionString(), ZEL_VERSION_STRING) == 0;
    zelImageDestroy(im);
    im = zelImageCreateRGBA(2, 2);
    if (im == NULL)
        return 1;
    zelImageSetPixel(im, 1, 1, zelRGBA(1, 2, 3, 4));
    ok &= zelImageIsRGBA(im) && zelImageGetPixel(im, 1, 1) == zelRGBA(1, 2, 3, 4);
    zelImageDestroy(im);
    if (!ok)
        fprintf(stderr, "consumer: unexpected result\n");
    return ok ? 0 : 1;
}
