// GIF against an independent codec, Pillow: Pillow decodes every GIF zel
// writes (stills and animations of every kind), frame by frame as it
// composes them, and must show the frames given; zel reads the GIFs Pillow
// wrote (at build time) exactly as Pillow shows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif_util.h"
#include "zel.h"

namespace {

using gifutil::Bytes;
using gifutil::Picture;
namespace fs = std::filesystem;

// ok stays false until a dump has been parsed to its exact end, so frames and delays may be partly
// filled while it is false.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<int> delays;
    std::vector<Picture> frames;
};

std::int32_t int32At(const Bytes &b, size_t at) {
    // Little-endian: 44 01 00 00 in hex gives 324. The top byte is widened to unsigned before the
    // shift, since shifting a value of 128 or more by 24 does not fit a signed int. The caller
    // must make sure that four bytes are there.
    return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                     static_cast<std::uint32_t>(b[at + 3]) << 24);
}

Bytes readFile(const fs::path &path) {
    // A file that cannot be opened gives an empty result, which readDump turns into ok == false.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
}

// A dump of the fixture script: see tests/gif/gif_pillow.py.
Decoded readDump(const fs::path &path) {
    // The layout read here is width, height and frame count, then for each frame a delay and its
    // pixels in four bytes each. One frame of 67 x 41 takes 12 + 4 + 10988 = 11004 bytes.
    Decoded d;
    const Bytes b = readFile(path);
    if (b.size() < 12)
        return d;
    d.width = int32At(b, 0);
    d.height = int32At(b, 4);
    const int n = int32At(b, 8);
    const size_t frameBytes = static_cast<size_t>(d.width) * d.height * 4;
    size_t at = 12;
    for (int i = 0; i < n; i++) {
        // Checks for the delay and the whole frame at once, so the reads below stay inside the
        // buffer. A short dump returns with ok still false.
        if (b.size() < at + 4 + frameBytes)
            return d;
        d.delays.push_back(int32At(b, at));
        at += 4;
        Picture p;
        for (size_t k = 0; k < frameBytes; k += 4) {
            const std::uint8_t alpha = b[at + k + 3];
            // Pillow keeps some colour under transparent pixels: only that
            // they are transparent counts.
            p.push_back(alpha == 0 ? gifutil::Rgba{0, 0, 0, 0}
                                   : gifutil::Rgba{b[at + k], b[at + k + 1], b[at + k + 2], alpha});
        }
        at += frameBytes;
        d.frames.push_back(p);
    }
    // Bytes left over after the last frame also make the dump invalid, which catches a count or
    // size that does not match the data.
    d.ok = at == b.size();
    return d;
}

// Pillow's view of a GIF file.
Decoded pillowDecode(const fs::path &gif) {
    // Works on a copy of the path, so still.gif keeps its name and the dump lands beside it as
    // still.rgba.
    const fs::path dump = fs::path(gif).replace_extension(".rgba");
    const std::string command = std::string(ZEL_GIF_PYTHON) + " " + ZEL_GIF_SCRIPT + " dump '" +
                                gif.string() + "' '" + dump.string() + "'";
    // A failed script must not fall through to readDump, which could find a dump that an earlier
    // run left under the same name.
    if (std::system(command.c_str()) != 0)
        return Decoded();
    return readDump(dump);
}

fs::path scratch(const std::string &name) {
    const fs::path dir = fs::path(ZEL_TEST_BINARY_DIR) / "gif-pillow";
    // Does nothing if the directory exists; files of an earlier run are overwritten by name.
    fs::create_directories(dir);
    return dir / (name + ".gif");
}

void expectSamePictures(const std::vector<Picture> &got, const std::vector<Picture> &want,
                        int width) {
    // The fatal checks here leave only this helper, not the test that called it. The width serves
    // the failure text alone: pixel 100 at width 48 is reported as (4, 2).
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(got[i].size(), want[i].size()) << "frame " << i;
        for (size_t p = 0; p < got[i].size(); p++)
            ASSERT_EQ(got[i][p], want[i][p]) << "frame " << i << " pixel (" << p % width << ", "
                                             << p / width << ")";
    }
}

std::vector<Picture> picturesOf(const std::vector<zelImagePtr> &images) {
    std::vector<Picture> out;
    // The images stay with the caller, who still has to destroy them.
    for (zelImagePtr im : images)
        out.push_back(gifutil::pictureOf(im));
    return out;
}

TEST(GifPillow, PillowShowsTheStillsZelWrites) {
    struct Still {
        const char *name;
        bool interlace;
        bool transparent;
    };
    for (const Still &s : {Still{"still", false, false}, Still{"still_interlaced", true, false},
                           Still{"still_transparent", false, true},
                           Still{"still_both", true, true}}) {
        SCOPED_TRACE(s.name);
        std::vector<zelImagePtr> frames = gifutil::scene(gifutil::Scene::cursor, 67, 41, 1);
        zelImagePtr im = frames[0];
        zelImageInterlace(im, s.interlace);
        if (s.transparent)
            zelImageColorTransparent(im, 9);
        const fs::path path = scratch(s.name);
        writeFile(path, gifutil::writeGif(im));
        const Decoded d = pillowDecode(path);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, 67);
        // The expected picture is taken from the image after its transparency was set, so Pillow
        // has to show the pixels of slot 9 as transparent too.
        expectSamePictures(d.frames, {gifutil::pictureOf(im)}, 67);
        gifutil::destroyAll(frames);
    }
}

TEST(GifPillow, PillowShowsTheAnimationsZelWrites) {
    using gifutil::Scene;
    for (Scene which : {Scene::cursor, Scene::newColours, Scene::transparent, Scene::interlaced,
                        Scene::manyColours}) {
        SCOPED_TRACE(gifutil::sceneName(which));
        std::vector<zelImagePtr> frames = gifutil::scene(which, 48, 30, 7);
        std::vector<int> delays;
        // Seven frames get 5, 8, 11 and so on up to 23. No two are equal, so a delay that is lost
        // or attached to the wrong frame shows.
        for (size_t i = 0; i < frames.size(); i++)
            delays.push_back(static_cast<int>(5 + 3 * i));
        const fs::path path = scratch(std::string("anim_") + gifutil::sceneName(which));
        const Bytes bytes = gifutil::writeAnimation(frames, delays);
        ASSERT_FALSE(bytes.empty());
        writeFile(path, bytes);
        const Decoded d = pillowDecode(path);
        ASSERT_TRUE(d.ok);
        // Pillow's composed frames are held against the full images given to the writer, so the
        // test does not depend on how much of each frame the file stores.
        expectSamePictures(d.frames, picturesOf(frames), 48);
        EXPECT_EQ(d.delays, delays);
        gifutil::destroyAll(frames);
    }
}

TEST(GifPillow, ZelReadsWhatPillowWritesAsPillowShowsIt) {
    for (const char *name : {"pillow_still", "pillow_interlaced", "pillow_transparent",
                             "pillow_anim_global", "pillow_anim_optimized", "pillow_anim_local",
                             "pillow_anim_transparent", "pillow_anim_rgb"}) {
        SCOPED_TRACE(name);
        const fs::path dir(ZEL_GIF_FIXTURE_DIR);
        const Decoded want = readDump(dir / (std::string(name) + ".rgba"));
        ASSERT_TRUE(want.ok);
        const Bytes bytes = readFile(dir / (std::string(name) + ".gif"));

        // The still reader is checked against the first frame only; the same bytes then go through
        // the frame reader, which has to give them all.
        zelImagePtr first = gifutil::readGif(bytes);
        ASSERT_NE(first, nullptr);
        expectSamePictures({gifutil::pictureOf(first)}, {want.frames[0]}, want.width);
        zelImageDestroy(first);

        std::vector<int> delays;
        std::vector<zelImagePtr> frames = gifutil::readFrames(bytes, &delays);
        expectSamePictures(picturesOf(frames), want.frames, want.width);
        // For a fixture of one frame only the picture is compared, not its delay.
        if (want.frames.size() > 1) {
            EXPECT_EQ(delays, want.delays);
        }
        gifutil::destroyAll(frames);
    }
}

} // namespace
