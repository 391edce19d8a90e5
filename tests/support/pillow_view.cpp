/*
 * Has a separate Python process decode image bytes and report what it saw. The bytes and a short
 * script go into temporary files, the shell runs the script, and its answer comes back through a
 * text file beside the image.
 */
#include "pillow_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace pillow {

namespace {

constexpr char kPython[] = "/usr/bin/python3";

} // namespace

bool available() {
    return std::system((std::string(kPython) + " -c 'import PIL' 2>/dev/null").c_str()) == 0;
}

std::string view(const std::vector<unsigned char> &bytes, const char *suffix,
                 const std::vector<std::pair<int, int>> &points) {
    // The process id separates test programs running at once, the counter separates calls within
    // one.
    static int serial = 0;
    const std::string base = testing::TempDir() + "zel_pillow_" + std::to_string(::getpid()) +
                             "_" + std::to_string(serial++);
    const std::string path = base + suffix;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return "";
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::string pts;
    // Points {3,4} and {5,6} become " 3 4 5 6", which the script takes back in pairs.
    for (const auto &p : points)
        pts += " " + std::to_string(p.first) + " " + std::to_string(p.second);
    // Image.open reads lazily, so load() forces the full decode. The text file is written last, so
    // an exception means a nonzero exit and an empty result.
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]); im.load()\n"
        "out = '%d %d %s %d' % (im.size[0], im.size[1], im.mode, getattr(im, 'n_frames', 1))\n"
        "im.seek(0); rgba = im.convert('RGBA')\n"
        "v = [int(a) for a in sys.argv[2:]]\n"
        "for i in range(0, len(v), 2):\n"
        "    out += ' %d,%d,%d,%d' % rgba.getpixel((v[i], v[i + 1]))\n"
        "open(sys.argv[1] + '.txt', 'w').write(out)\n";
    const std::string scriptPath = base + ".py";
    f = std::fopen(scriptPath.c_str(), "w");
    if (f == nullptr)
        return "";
    std::fputs(script.c_str(), f);
    std::fclose(f);
    const std::string command =
        std::string(kPython) + " " + scriptPath + " " + path + pts + " 2>/dev/null";
    std::string out;
    if (std::system(command.c_str()) == 0) {
        f = std::fopen((path + ".txt").c_str(), "r");
        if (f != nullptr) {
            char line[4096];
            // The script writes one line without a newline; fgets keeps at most 4095 characters of
            // it.
            if (std::fgets(line, sizeof(line), f) != nullptr)
                out = line;
            std::fclose(f);
        }
    }
    std::remove(path.c_str());
    std::remove((path + ".txt").c_str());
    std::remove(scriptPath.c_str());
    return out;
}

} // namespace pillow
