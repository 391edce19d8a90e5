// Built against an installed copy of the library through find_package,
// using the C++ layer as well as the C interface.
#include <cstdio>
#include <vector>

#include <zel.hpp>

int main() {
    zel::Image im = zel::createImage(5, 5);
    if (!im)
        return 1;
    const std::vector<int> style = {zelImageColorAllocate(im.get(), 9, 9, 9),
                                    zelColorTransparent};
    zel::setStyle(im.get(), style);
    for (int x = 0; x < 5; x++)
        zelImageSetPixel(im.get(), x, 0, zelColorStyled);
    const bool ok = zelImageGetPixel(im.get(), 2, 0) == 0 && im->styleIndex == 1 &&
                    zelVersionNumber() == ZEL_VERSION_NUMBER;
    if (!ok)
        std::fprintf(stderr, "consumer: unexpected result\n");
    return ok ? 0 : 1;
}
