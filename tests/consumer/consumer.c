/* Built against an installed copy of the library through pkg-config. */
#include <stdio.h>
#include <string.h>

#include <zel.h>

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
    ok &= strcmp(zel_strtok_r(text, " ", &cursor), "a") == 0;
    ok &= strcmp(zelVersionString(), ZEL_VERSION_STRING) == 0;
    zelImageDestroy(im);
    if (!ok)
        fprintf(stderr, "consumer: unexpected result\n");
    return ok ? 0 : 1;
}
