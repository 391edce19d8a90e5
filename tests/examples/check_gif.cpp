// check_gif FILE WIDTH HEIGHT MIN_COLOURS FRAMES
//
// Reads FILE with giflib directly and checks that it is a GIF of the given
// logical screen size holding exactly FRAMES images, that its first frame
// holds ink (at least 1% of its pixels differ in colour from its top left
// pixel, and at least 1% do not) in at least MIN_COLOURS distinct colours,
// and that the library's frame reader shows as many frames. Prints what is
// wrong and exits 1, else exits 0.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "gif_util.h"

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fputs("usage: check_gif FILE WIDTH HEIGHT MIN_COLOURS FRAMES\n", stderr);
        return 2;
    }
    const char *path = argv[1];
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const size_t minColours = std::strtoul(argv[4], nullptr, 10);
    const size_t frames = std::strtoul(argv[5], nullptr, 10);

    std::ifstream in(path, std::ios::binary);
    const gifutil::Bytes bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    const gifutil::Stored gif = gifutil::readStored(bytes);
    if (!gif.ok) {
        std::fprintf(stderr, "%s: giflib cannot read it\n", path);
        return 1;
    }
    if (gif.width != width || gif.height != height || gif.frames.size() != frames) {
        std::fprintf(stderr, "%s: %dx%d with %zu frames, expected %dx%d with %zu\n", path,
                     gif.width, gif.height, gif.frames.size(), width, height, frames);
        return 1;
    }
    const gifutil::StoredFrame &first = gif.frames[0];
    if (first.left != 0 || first.top != 0 || first.width != width || first.height != height ||
        first.localColors != 0) {
        std::fprintf(stderr, "%s: the first frame does not cover the screen\n", path);
        return 1;
    }
    std::set<gifutil::Color> colours;
    size_t ink = 0;
    for (unsigned char v : first.pixels) {
        if (v >= gif.global.size()) {
            std::fprintf(stderr, "%s: index %u past the table\n", path, v);
            return 1;
        }
        colours.insert(gif.global[v]);
        ink += gif.global[v] != gif.global[first.pixels[0]];
    }
    const size_t pixels = first.pixels.size();
    if (ink * 100 < pixels || (pixels - ink) * 100 < pixels) {
        std::fprintf(stderr, "%s: %zu of %zu pixels differ from the top left one\n", path, ink,
                     pixels);
        return 1;
    }
    if (colours.size() < minColours) {
        std::fprintf(stderr, "%s: %zu colours, expected at least %zu\n", path, colours.size(),
                     minColours);
        return 1;
    }
    std::vector<zelImagePtr> shown = gifutil::readFrames(bytes);
    const size_t read = shown.size();
    gifutil::destroyAll(shown);
    if (read != frames) {
        std::fprintf(stderr, "%s: the frame reader shows %zu frames\n", path, read);
        return 1;
    }
    return 0;
}
