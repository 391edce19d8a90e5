// Built against an installed copy of the library through find_package.
#include <cstdio>

#include <zel.h>

int main() {
    zelImagePtr im = zelImageCreate(5, 5);
    if (im == nullptr)
        return 1;
    const int style[] = {zelImageColorAllocate(im, 9, 9, 9), zelColorTransparent};
    zelImageSetStyle(im, style, 2);
    for (int x = 0; x < 5; x++)
        zelImageSetPixel(im, x, 0, zelColorStyled);
    const bool ok = zelImageGetPixel(im, 2, 0) == 0 && im->styleIndex == 1 &&
                    zelVersionNumber() == ZEL_VERSION_NUMBER;
    zelImageDestroy(im);
    if (!ok)
        std::fprintf(stderr, "consumer: unexpected result\n");
    return ok ? 0 : 1;
}
