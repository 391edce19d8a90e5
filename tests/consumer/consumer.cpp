// Built against an installed copy of the library through find_package,
// using the C++ layer as well as the C interface; a PNG goes out and back
// through memory, so that a static link needs every library the codecs use.
#include <cstdio>
#include <span>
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
    int size = 0;
    auto *png = static_cast<unsigned char *>(zelImagePngPtr(im.get(), &size));
    zel::IOCtx in = zel::memoryCtx(std::span<const unsigned char>(png, png != nullptr ? size : 0));
    zelFree(png);
    const zel::Image back(in ? zelImageCreateFromPngCtx(in.get()) : nullptr);
    const bool ok = zelImageGetPixel(im.get(), 2, 0) == 0 && im->styleIndex == 1 &&
                    zelVersionNumber() == ZEL_VERSION_NUMBER && back &&
                    back->width == 5 && back->red[zelImageGetPixel(back.get(), 2, 0)] == 9;
    const zel::Image rgba = zel::createRGBA(2, 2);
    if (rgba)
        zelImageSetPixel(rgba.get(), 0, 1, zel::rgba(5, 6, 7, 8));
    const bool rgbaOk = rgba && zelImageGetPixel(rgba.get(), 0, 1) == zel::rgba(5, 6, 7, 8);
    if (!ok || !rgbaOk)
        std::fprintf(stderr, "consumer: unexpected result\n");
    return ok && rgbaOk ? 0 : 1;
}
