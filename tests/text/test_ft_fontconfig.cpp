// zelImageStringFT's fontconfig look-ups: family names with fontconfig's
// substitutions, the regular face of a family, fonts for characters no
// font of the list has, and a configuration read once per process that
// never writes a cache, also when memory runs out. Each TEST runs in its
// own process, so a test may point fontconfig at a private configuration
// before its first text call.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "forked.h"
#include "test_fonts.h"
#include "zel.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 160;
constexpr int kHeight = 40;

// Grey levels of a text drawn on a white palette image, or the message.
struct Drawn {
    std::string message;
    std::vector<unsigned char> pixels;
    bool operator==(const Drawn &o) const {
        return message == o.message && pixels == o.pixels;
    }
};

Drawn draw(const std::string &fonts, const char *text, unsigned flags = 0) {
    zelImagePtr im = zelImageCreate(kWidth, kHeight);
    zelImageColorAllocate(im, 255, 255, 255);
    const int black = zelImageColorAllocate(im, 0, 0, 0);
    zelTextOptions options{};
    options.flags = flags;
    const char *message = zelImageStringFTEx(im, nullptr, black, fonts.c_str(), 14, 0, 4,
                                             28, text, &options);
    Drawn d;
    d.message = message ? message : "";
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            d.pixels.push_back(static_cast<unsigned char>(
                im->red[zelImageGetPixel(im, x, y)]));
    zelImageDestroy(im);
    return d;
}

bool inked(const Drawn &d) {
    for (unsigned char p : d.pixels)
        if (p != 255)
            return true;
    return false;
}

// A fontconfig configuration of the test's own: the two faces of
// "ZelTest Styles" and an empty cache folder, both in a fresh temporary
// folder; FONTCONFIG_FILE points at it for the rest of the process.
struct PrivateConfig {
    fs::path root, cache, file;
    PrivateConfig() {
        char name[] = "/tmp/zel-fc-XXXXXX";
        root = mkdtemp(name);
        cache = root / "cache";
        fs::create_directory(cache);
        file = root / "fonts.conf";
        write(true);
        setenv("FONTCONFIG_FILE", file.c_str(), 1);
    }
    ~PrivateConfig() { fs::remove_all(root); }
    void write(bool withFonts) const {
        std::ofstream out(file);
        out << "<?xml version=\"1.0\"?>\n<fontconfig>\n";
        if (withFonts)
            out << "<dir>" << fs::path(testfonts::path("styles/b_regular.ttf")).parent_path().string()
                << "</dir>\n";
        out << "<cachedir>" << cache.string() << "</cachedir>\n</fontconfig>\n";
    }
    bool cacheEmpty() const { return fs::is_empty(cache); }
};

TEST(FtFontconfig, NamesGoThroughFontconfigsSubstitutions) {
    // Debian's configuration with fonts-dejavu-core and fonts-liberation.
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
    const std::string liberation = "/usr/share/fonts/truetype/liberation/";
    struct Case {
        const char *name;
        std::string file;
    } const cases[] = {
        {"sans-serif", dejavu + "DejaVuSans.ttf"},
        {"serif", dejavu + "DejaVuSerif.ttf"},
        {"monospace", dejavu + "DejaVuSansMono.ttf"},
        {"Arial", liberation + "LiberationSans-Regular.ttf"},
        {"Helvetica", liberation + "LiberationSans-Regular.ttf"},
        {"Times New Roman", liberation + "LiberationSerif-Regular.ttf"},
        {"sans-serif:bold", dejavu + "DejaVuSans-Bold.ttf"},
        {"Liberation Sans:italic", liberation + "LiberationSans-Italic.ttf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn byName = draw(c.name, "Family 12");
        EXPECT_EQ(byName.message, "");
        EXPECT_TRUE(inked(byName));
        EXPECT_EQ(byName, draw(c.file, "Family 12"));
    }
    // A name fontconfig knows nothing of is no font, though its match
    // falls back to one.
    EXPECT_EQ(draw("Zq No Such Family", "Family").message, "Could not find/open font");
    EXPECT_EQ(draw("Zq No Such Family;serif", "Family"), draw("serif", "Family"));
}

TEST(FtFontconfig, CharactersNoListedFontHasComeFromFontconfig) {
    struct Case {
        const char *text;
        const char *withFont; // the list with the font fontconfig gives
    } const cases[] = {
        {"Ab \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "DejaVu Sans;VL Gothic"}, // Japanese
        {"Ab \xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",
         "DejaVu Sans;FreeSans"}, // Devanagari, shaped in its font
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.withFont);
        const Drawn fallback = draw("DejaVu Sans", c.text);
        EXPECT_EQ(fallback.message, "");
        EXPECT_EQ(fallback, draw(c.withFont, c.text));
        // Drawn again from the thread's cache of layouts, and after a
        // shutdown from scratch.
        EXPECT_EQ(fallback, draw("DejaVu Sans", c.text));
        zelFontCacheShutdown();
        EXPECT_EQ(fallback, draw(testfonts::dejavuSans, c.text));
        // Without fontconfig's help: the first font's missing glyphs.
        const Drawn alone = draw("DejaVu Sans", c.text, zelTextNoSystemFallback);
        EXPECT_EQ(alone.message, "");
        EXPECT_NE(alone, fallback);
        EXPECT_EQ(alone, draw(c.withFont + std::string(" Zq"), c.text,
                              zelTextNoSystemFallback));
    }
}

TEST(FtFontconfig, AFamilyGivesItsRegularFaceUnlessAStyleIsNamed) {
    PrivateConfig config;
    const std::string regular = testfonts::path("styles/b_regular.ttf");
    const std::string bold = testfonts::path("styles/a_bold.ttf");
    ASSERT_NE(draw(regular, "AB"), draw(bold, "AB"));
    struct Case {
        const char *name;
        const std::string &file;
    } const cases[] = {
        {"ZelTest Styles", regular},
        {"zeltest styles", regular},
        {"ZelTest Styles:bold", bold},
        {"ZelTest Styles:style=Bold", bold},
        {"ZelTest Styles:style=Regular", regular},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn byName = draw(c.name, "AB");
        EXPECT_EQ(byName.message, "");
        EXPECT_EQ(byName, draw(c.file, "AB"));
    }
    EXPECT_TRUE(config.cacheEmpty());
}

TEST(FtFontconfig, TheConfigurationIsReadOnceAndNoCacheIsWritten) {
    PrivateConfig config;
    // In children, so that this process keeps no fontconfig state.
    const zeltest::ChildOutcome first = zeltest::runInChild([&config](std::string &out) {
        const Drawn before = draw("ZelTest Styles", "AB");
        // A configuration changed later is not read again, also not after
        // a shutdown: fontconfig's set-up is the process's.
        config.write(false);
        zelFontCacheShutdown();
        const Drawn after = draw("ZelTest Styles", "AB");
        out = before.message + "|" + (after == before ? "same" : "changed");
    });
    ASSERT_TRUE(first.exitedCleanly);
    EXPECT_EQ(first.output, "|same");
    EXPECT_TRUE(config.cacheEmpty());
    // A fresh process reads the changed one, and finds no such family.
    const zeltest::ChildOutcome fresh = zeltest::runInChild([](std::string &out) {
        out = draw("ZelTest Styles", "AB").message;
    });
    ASSERT_TRUE(fresh.exitedCleanly);
    EXPECT_EQ(fresh.output, "Could not find/open font");
    EXPECT_TRUE(config.cacheEmpty());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_SANITIZED 1
#endif
#endif

#ifndef ZEL_SANITIZED
long addressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long kb = 0;
        if (key == "VmSize:" && status >> kb)
            return kb * 1024;
    }
    return 0;
}
#endif

TEST(FtFontconfig, LookUpsUnderAnAddressSpaceLimitFailCleanly) {
#ifdef ZEL_SANITIZED
    GTEST_SKIP() << "a sanitizer reserves more address space than any limit allows";
#else
    PrivateConfig config;
    // From the process's own size up, and the 15 to 19 MB a small program
    // reaches the look-up with: each child starts from nothing, with a
    // family name to find and a character to find a font for.
    const long base = addressSpaceBytes();
    ASSERT_GT(base, 0);
    std::vector<long> limits;
    for (long extra = 0; extra < (1L << 20); extra += 64L << 10)
        limits.push_back(base + extra);
    for (long extra : {2L << 20, 3L << 20, 5L << 20, 8L << 20})
        limits.push_back(base + extra);
    for (long mb = 15; mb <= 19; ++mb)
        if ((mb << 20) > base)
            limits.push_back(mb << 20);
    int drawn = 0;
    for (long limit : limits) {
        SCOPED_TRACE(limit);
        const zeltest::ChildOutcome child = zeltest::runInChild([limit](std::string &out) {
            // Nothing of the test's own is allocated under the limit.
            zelImagePtr im = zelImageCreate(64, 24);
            zelImageColorAllocate(im, 255, 255, 255);
            const int black = zelImageColorAllocate(im, 0, 0, 0);
            out.reserve(128);
            rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (setrlimit(RLIMIT_AS, &cap) != 0) {
                out = "no limit";
                return;
            }
            for (int round = 0; round < 2; ++round) {
                const char *message =
                    zelImageStringFT(im, nullptr, black, "Zq No Such Family;ZelTest Styles",
                                     14, 0, 4, 18, "AB \xE6\x97\xA5");
                out.assign(message ? message : "");
                zelFontCacheShutdown();
            }
        });
        EXPECT_TRUE(child.exitedCleanly);
        drawn += child.output.empty();
        EXPECT_TRUE(config.cacheEmpty());
    }
    // The largest limits leave room to draw.
    EXPECT_GT(drawn, 0);
#endif
}

} // namespace
