// The font-engine layer: faces, character maps, instances, glyph loading,
// outline transformation and rasterisation, checked against the generated
// fonts' known geometry and against FreeType 2 used directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "alloc_failure.h"
#include "test_fonts.h"
#include "text/tt_engine.h"

using namespace zel::tt;

namespace {

using testfonts::Box;

// ---- Fixtures ---------------------------------------------------------------

class Engine : public ::testing::Test {
protected:
    // Drives the TT_ layer through whole lifecycles, from engine to face, instance, glyph and
    // raster, and checks points, metrics and pixels against known boxes or FreeType 2. Engine owns
    // the engine handle; Font adds one face, instance and glyph, released before the engine. Tests
    // load a glyph into the container, may transform the outline it lends out, then draw it into a
    // Raster, whose at() hides row order and pixel kind. Reference holds an independent FreeType
    // library, and compareWithReference draws the same outline through both. The closing tests
    // repeat the path with refused allocations and damaged fonts.
    void SetUp() override { ASSERT_EQ(TT_Init_FreeType(&engine), TT_Err_Ok); }
    void TearDown() override { EXPECT_EQ(TT_Done_FreeType(engine), TT_Err_Ok); }

    TT_Engine engine{};
};

// A face with one instance and one glyph container; closed in reverse.
class Font : public Engine {
protected:
    // Brings the members up in dependency order: the instance and the glyph are both made from the
    // face, and the size is set after the resolution. charSize is in 26.6 points, so 12 * 64 means
    // 12 pt.
    void open(const std::string &path, TT_F26Dot6 charSize)
    {
        ASSERT_EQ(TT_Open_Face(engine, path.c_str(), &face), TT_Err_Ok) << path;
        // Set as soon as the face is open and before the next assertion can leave this function,
        // so TearDown closes the face even when a later step fails.
        opened = true;
        ASSERT_EQ(TT_New_Instance(face, &instance), TT_Err_Ok);
        ASSERT_EQ(TT_Set_Instance_Resolutions(instance, 96, 96), TT_Err_Ok);
        ASSERT_EQ(TT_Set_Instance_CharSize(instance, charSize), TT_Err_Ok);
        ASSERT_EQ(TT_New_Glyph(face, &glyph), TT_Err_Ok);
    }

    void TearDown() override
    {
        // A test derived from Font that never called open() holds only null handles, and releasing
        // those would fail the expectations below.
        if (opened) {
            EXPECT_EQ(TT_Done_Glyph(glyph), TT_Err_Ok);
            EXPECT_EQ(TT_Done_Instance(instance), TT_Err_Ok);
            EXPECT_EQ(TT_Close_Face(face), TT_Err_Ok);
        }
        // Comes last because the handles above were made under this engine.
        Engine::TearDown();
    }

    // Index of the named glyph in the generated fonts.
    static TT_UShort indexOf(const char *name)
    {
        // The position in the generator's table is also the glyph index in the font file, so a
        // linear search by name gives the index the layer expects.
        for (size_t i = 0; i < std::size(testfonts::glyphs); ++i)
            if (std::strcmp(testfonts::glyphs[i].name, name) == 0)
                return static_cast<TT_UShort>(i);
        // A non-fatal failure, since a function returning a value cannot use ASSERT. The 0
        // returned is the missing-glyph index, and the test is already marked as failed.
        ADD_FAILURE() << "no glyph " << name;
        return 0;
    }

    // Copies the container's current points. TT_Get_Glyph_Outline hands out pointers into the
    // container, so tests that compare before and after a load, a transform or a rasterisation
    // need this snapshot rather than the outline itself.
    std::vector<TT_Vector> points()
    {
        TT_Outline o{};
        EXPECT_EQ(TT_Get_Glyph_Outline(glyph, &o), TT_Err_Ok);
        return std::vector<TT_Vector>(o.points, o.points + o.n_points);
    }

    TT_Face face{};
    TT_Instance instance{};
    TT_Glyph glyph{};
    bool opened = false;
};

// 12 pt at 96 dpi is 12 * 96 / 72 = 16 pixels per em, or 16 * 64 = 1024 units of 1/64 pixel. With
// 1024 font units to the em, a coordinate of 640 in the font loads as 640, which is 10 pixels.
constexpr TT_F26Dot6 kTestSize = 12 * 64;  // 16 ppem: 26.6 units = font units

// A raster map with its own buffer, zeroed.
struct Raster {
    // flow is TT_Flow_Up or TT_Flow_Down and decides only which end of the buffer holds the bottom
    // row; gray selects one byte per pixel instead of one bit.
    Raster(int rows, int width, int flow, bool gray)
    {
        map.rows = rows;
        map.width = width;
        // Bytes per row. One-bit rows are rounded up to whole bytes: a width of 10 needs (10 + 7)
        // / 8 = 2.
        map.cols = gray ? width : (width + 7) / 8;
        map.flow = flow;
        map.size = static_cast<long>(map.rows) * map.cols;
        bytes.assign(static_cast<size_t>(map.size), 0);
        // The map borrows the vector's storage, so the pointer has to be set again whenever bytes
        // is reassigned to another size.
        map.bitmap = bytes.data();
    }
    // Level (0..4, or 4/0 for one bit) of column c, row r counted from the bottom.
    int at(int c, int r, bool gray) const
    {
        // With upward flow the buffer starts at the bottom row, so r is used as it is. With
        // downward flow it starts at the top: in a map of 13 rows, r = 0 is stored as row 12.
        int row = map.flow == TT_Flow_Up ? r : map.rows - 1 - r;
        const unsigned char *p = bytes.data() + static_cast<long>(row) * map.cols;
        if (gray)
            return p[c];
        // The leftmost pixel is the top bit of its byte: column 10 is bit 7 - 2 = 5 of byte 1. A
        // set bit is reported as 4, the full grey level, so that one expected table serves both
        // kinds.
        return (p[c / 8] >> (7 - c % 8)) & 1 ? 4 : 0;
    }
    TT_Raster_Map map{};
    std::vector<unsigned char> bytes;
};

bool samePoints(const std::vector<TT_Vector> &a, const std::vector<TT_Vector> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y)
            return false;
    return true;
}

// ---- Faces ------------------------------------------------------------------

TEST_F(Engine, OpenFaceReportsMissingAndUnusableFiles)
{
    // No open in this test is meant to succeed, so there is nothing to close and the one handle
    // can be reused throughout.
    TT_Face face{};
    EXPECT_EQ(TT_Open_Face(engine, "/nonexistent/dir/font.ttf", &face), TT_Err_Could_Not_Open_File);
    EXPECT_EQ(TT_Open_Face(engine, testfonts::path("missing.ttf").c_str(), &face),
              TT_Err_Could_Not_Open_File);
    for (const char *name : testfonts::brokenFonts) {
        TT_Error err = TT_Open_Face(engine, testfonts::path(name).c_str(), &face);
        EXPECT_NE(err, TT_Err_Ok) << name;
        EXPECT_NE(err, TT_Err_Could_Not_Open_File) << name << " exists, so it is not code 8";
    }
    // A directory opens but is no font.
    TT_Error err = TT_Open_Face(engine, ZEL_TEST_BINARY_DIR, &face);
    // Which error a directory gives is left open; the test only demands that there is one.
    EXPECT_NE(err, TT_Err_Ok);
    EXPECT_EQ(TT_Open_Face(engine, nullptr, &face), TT_Err_Invalid_Argument);
    // A value-initialised engine is a null handle. The font itself is usable, so the error can
    // only come from the engine check.
    EXPECT_EQ(TT_Open_Face(TT_Engine{}, testfonts::dejavuSans, &face), TT_Err_Invalid_Engine);
}

TEST_F(Engine, HandlesMayBeReleasedInAnyOrder)
{
    TT_Face face{};
    ASSERT_EQ(TT_Open_Face(engine, testfonts::path("unicode_roman.ttf").c_str(), &face), 0);
    TT_Instance instance{};
    TT_Glyph glyph{};
    ASSERT_EQ(TT_New_Instance(face, &instance), 0);
    // No resolution is set on this instance, so the advance checked below also relies on new
    // instances starting at 96 dpi.
    ASSERT_EQ(TT_Set_Instance_CharSize(instance, kTestSize), 0);
    ASSERT_EQ(TT_New_Glyph(face, &glyph), 0);
    EXPECT_EQ(TT_Close_Face(face), TT_Err_Ok);
    // The instance and glyph keep the face's data alive.
    EXPECT_EQ(TT_Load_Glyph(instance, glyph, 2, TTLOAD_DEFAULT), TT_Err_Ok);
    TT_Glyph_Metrics m{};
    EXPECT_EQ(TT_Get_Glyph_Metrics(glyph, &m), TT_Err_Ok);
    // The advance is 640 units of 1/64 pixel, or 10 pixels at 16 ppem. Getting it right after the
    // face was closed shows that the font data was really read and not just left unreported.
    EXPECT_EQ(m.advance, 640);
    EXPECT_EQ(TT_Done_Instance(instance), TT_Err_Ok);
    EXPECT_EQ(TT_Done_Glyph(glyph), TT_Err_Ok);
}

// ---- Character maps ---------------------------------------------------------

TEST_F(Font, CharMapsAreTheFilesOwnWithExactLookups)
{
    // The fixture is used here for indexOf() only. open() is not called, so each face is opened
    // and closed inside the loop and TearDown has just the engine to release.
    for (const testfonts::Font &font : testfonts::fonts) {
        SCOPED_TRACE(font.file);
        TT_Face f{};
        ASSERT_EQ(TT_Open_Face(engine, testfonts::path(font.file).c_str(), &f), TT_Err_Ok);
        // No map FreeType made up: a font without a Unicode map shows none.
        ASSERT_EQ(TT_Get_CharMap_Count(f), static_cast<int>(font.maps.size()));
        // The handles are collected first and used together afterwards, which is what lets the
        // lookups below switch from map to map on the same face.
        std::vector<TT_CharMap> maps(font.maps.size());
        for (size_t i = 0; i < font.maps.size(); ++i) {
            // 99 is a value the tables are not expected to hold, so an ID call that reports
            // success without writing its outputs is noticed.
            TT_UShort platform = 99, encoding = 99;
            ASSERT_EQ(TT_Get_CharMap_ID(f, static_cast<TT_UShort>(i), &platform, &encoding), 0);
            EXPECT_EQ(platform, font.maps[i].platform);
            EXPECT_EQ(encoding, font.maps[i].encoding);
            ASSERT_EQ(TT_Get_CharMap(f, static_cast<TT_UShort>(i), &maps[i]), 0);
        }
        // Every code of every map, looked up in each map of the font in turn,
        // so that a lookup in the wrong (previously selected) map shows.
        for (size_t i = 0; i < font.maps.size(); ++i) {
            for (const testfonts::Mapping &m : font.maps[i].codes) {
                for (size_t j = 0; j < font.maps.size(); ++j) {
                    // Stays 0, the missing glyph, when map j does not hold the code. A lookup that
                    // answered from map i instead would return that map's glyph and fail here.
                    TT_UShort expected = 0;
                    for (const testfonts::Mapping &o : font.maps[j].codes)
                        if (o.code == m.code)
                            expected = indexOf(o.glyph);
                    EXPECT_EQ(TT_Char_Index(maps[j], static_cast<TT_UShort>(m.code)), expected)
                        << "code 0x" << std::hex << m.code << " in map " << j;
                }
            }
            EXPECT_EQ(TT_Char_Index(maps[i], 0x7A), 0) << "unmapped code";
        }
        TT_UShort p = 0, e = 0;
        TT_CharMap dummy{};
        // An index equal to the count is the first one past the end, so it catches an off-by-one
        // in the range check.
        EXPECT_NE(TT_Get_CharMap_ID(f, static_cast<TT_UShort>(font.maps.size()), &p, &e), 0);
        EXPECT_NE(TT_Get_CharMap(f, static_cast<TT_UShort>(font.maps.size()), &dummy), 0);
        EXPECT_EQ(TT_Close_Face(f), TT_Err_Ok);
    }
}

TEST_F(Font, SymbolMapTakesItsOwnCodesOnly)
{
    open(testfonts::path("symbol.ttf"), kTestSize);
    TT_CharMap map{};
    ASSERT_EQ(TT_Get_CharMap(face, 0, &map), 0);
    // Symbol fonts keep their characters in the private range from 0xF000, so the letter A, 0x41,
    // is stored as 0xF041. The layer must leave that offset to its caller.
    EXPECT_EQ(TT_Char_Index(map, 0xF041), indexOf("A"));
    EXPECT_EQ(TT_Char_Index(map, 0x41), 0) << "no remapping of plain ASCII codes";
}

// ---- Instances --------------------------------------------------------------

TEST_F(Font, InstanceMetricsFollowSizeAndResolution)
{
    open(testfonts::dejavuSans, 40 * 64);
    TT_Instance_Metrics m{};
    ASSERT_EQ(TT_Get_Instance_Metrics(instance, &m), 0);
    EXPECT_EQ(m.y_ppem, 53);  // 40 pt at 96 dpi is 53.3 pixels
    EXPECT_EQ(m.x_ppem, 53);
    EXPECT_EQ(m.pointSize, 40 * 64);
    EXPECT_EQ(m.x_resolution, 96);

    // Different resolutions per axis show that x and y are scaled separately: 40 pt at 72 dpi is
    // 40 pixels, and at 144 dpi it is 80. The character size set earlier stays in force, so the
    // metrics have to be worked out again from it.
    ASSERT_EQ(TT_Set_Instance_Resolutions(instance, 72, 144), 0);
    ASSERT_EQ(TT_Get_Instance_Metrics(instance, &m), 0);
    EXPECT_EQ(m.x_ppem, 40);
    EXPECT_EQ(m.y_ppem, 80);
    EXPECT_EQ(m.y_resolution, 144);
}

TEST_F(Font, UnusableSizesFailAndKeepThePreviousOne)
{
    open(testfonts::path("unicode_roman.ttf"), kTestSize);
    // Zero and negative sizes, then sizes whose product with the resolution cannot be held:
    // LONG_MAX / 96 + 1 is the smallest value that overflows when multiplied by 96. The last entry
    // overflows nothing but gives 49152.5 * 96 / 72 = 65536.7, which rounds to 65537 and is more
    // than 16 bits hold.
    const TT_F26Dot6 bad[] = {0, -64, -1, LONG_MIN, LONG_MAX, LONG_MAX / 96 + 1,
                              49152L * 64 + 32};  // 49152.5 pt is 65537 ppem
    for (TT_F26Dot6 size : bad)
        EXPECT_EQ(TT_Set_Instance_CharSize(instance, size), TT_Err_Invalid_Size) << size;
    // A zero resolution counts as an invalid size too. Only x is bad here, and the check of
    // x_resolution below shows that the old value survived.
    EXPECT_EQ(TT_Set_Instance_Resolutions(instance, 0, 96), TT_Err_Invalid_Size);
    TT_Instance_Metrics m{};
    ASSERT_EQ(TT_Get_Instance_Metrics(instance, &m), 0);
    EXPECT_EQ(m.y_ppem, testfonts::ppem);
    EXPECT_EQ(m.x_resolution, 96);

    // The largest size whose pixels per em still fit is accepted.
    EXPECT_EQ(TT_Set_Instance_CharSize(instance, 49151L * 64), TT_Err_Ok);
    ASSERT_EQ(TT_Get_Instance_Metrics(instance, &m), 0);
    // 49151 * 96 / 72 is 65534.7, which rounds to 65535, the top of the 16-bit range.
    EXPECT_EQ(m.y_ppem, 65535);
}

// ---- Glyph loading ----------------------------------------------------------

TEST_F(Font, LoadedGlyphsHaveTheirBoxesAndAdvances)
{
    open(testfonts::path("unicode_roman.ttf"), kTestSize);
    TT_Instance big{};
    // A second instance on the same face, at twice the size. Loading through both in turn into one
    // container shows that each load uses the size of the instance passed in and not the one used
    // last.
    ASSERT_EQ(TT_New_Instance(face, &big), 0);
    ASSERT_EQ(TT_Set_Instance_CharSize(big, 2 * kTestSize), 0);  // 2 x 26.6 per unit
    const struct {
        TT_Instance inst;
        TT_UShort flags;
        long scale;
    } loads[] = {{instance, TTLOAD_SCALE_GLYPH, 1},
                 {instance, TTLOAD_DEFAULT, 1},
                 {big, TTLOAD_SCALE_GLYPH, 2},
                 {big, 0, 1}};  // unscaled: font units whatever the size
    for (const auto &load : loads) {
        for (size_t i = 0; i < std::size(testfonts::glyphs); ++i) {
            const testfonts::Glyph &g = testfonts::glyphs[i];
            SCOPED_TRACE(std::string(g.name) + " flags " + std::to_string(load.flags));
            // The same container is reused for each load, so leftovers from the previous glyph
            // would show up as a wrong box or advance.
            ASSERT_EQ(TT_Load_Glyph(load.inst, glyph, static_cast<TT_UShort>(i), load.flags), 0);
            TT_Glyph_Metrics m{};
            ASSERT_EQ(TT_Get_Glyph_Metrics(glyph, &m), 0);
            Box box = testfonts::boundingBox(g);
            // Hinted boxes are grid-fitted outwards (H's right edge is at
            // a half pixel); the fonts have no hints that move points.
            long round = load.flags == TTLOAD_DEFAULT ? 63 : 0;
            // Three sides are compared without rounding even for hinted loads, because in these
            // fonts they already lie on whole pixels. Only the right edge can fall between them.
            EXPECT_EQ(m.bbox.xMin, box.xMin * load.scale);
            EXPECT_EQ(m.bbox.yMin, box.yMin * load.scale);
            // Adding 63 and clearing the low six bits rounds up to a whole pixel: 288, which is
            // 4.5 pixels, becomes 320. With round = 0 the mask is all ones and the value passes
            // through unchanged.
            EXPECT_EQ(m.bbox.xMax, (box.xMax * load.scale + round) & ~round);
            EXPECT_EQ(m.bbox.yMax, box.yMax * load.scale);
            EXPECT_EQ(m.bearingX, m.bbox.xMin);
            EXPECT_EQ(m.bearingY, m.bbox.yMax);
            EXPECT_EQ(m.advance, g.advance * load.scale);
        }
    }
    EXPECT_EQ(TT_Done_Instance(big), 0);
}

TEST_F(Font, LoadFailuresLeaveAnEmptyContainer)
{
    open(testfonts::path("unicode_roman.ttf"), kTestSize);
    // Fills the container first; otherwise the emptiness checked below would prove nothing about
    // the failed load.
    ASSERT_EQ(TT_Load_Glyph(instance, glyph, indexOf("A"), TTLOAD_DEFAULT), 0);
    // 500 lies beyond the font's last glyph. The failed load must also drop the old outline and
    // metrics, so that a caller who ignores the error does not draw the previous character.
    EXPECT_EQ(TT_Load_Glyph(instance, glyph, 500, TTLOAD_DEFAULT), TT_Err_Invalid_Glyph_Index);
    TT_Glyph_Metrics m{};
    ASSERT_EQ(TT_Get_Glyph_Metrics(glyph, &m), 0);
    EXPECT_EQ(m.advance, 0);
    EXPECT_TRUE(points().empty());

    // A glyph container belongs to its face.
    TT_Face other{};
    TT_Instance otherInstance{};
    ASSERT_EQ(TT_Open_Face(engine, testfonts::path("roman.ttf").c_str(), &other), 0);
    ASSERT_EQ(TT_New_Instance(other, &otherInstance), 0);
    // The index would be valid in either font, so the refusal comes from the instance and the
    // container belonging to different faces.
    EXPECT_EQ(TT_Load_Glyph(otherInstance, glyph, 2, TTLOAD_DEFAULT), TT_Err_Invalid_Argument);
    EXPECT_EQ(TT_Done_Instance(otherInstance), 0);
    EXPECT_EQ(TT_Close_Face(other), 0);
}

TEST_F(Font, ContainersKeepTheirOwnOutlines)
{
    open(testfonts::path("unicode_roman.ttf"), kTestSize);
    ASSERT_EQ(TT_Load_Glyph(instance, glyph, indexOf("F"), TTLOAD_DEFAULT), 0);
    // This copy is compared after the second load. Both containers come from one face, so a layer
    // that left outlines in storage shared by the face would show the other glyph's points here.
    std::vector<TT_Vector> f = points();
    ASSERT_FALSE(f.empty());
    TT_Glyph second{};
    ASSERT_EQ(TT_New_Glyph(face, &second), 0);
    ASSERT_EQ(TT_Load_Glyph(instance, second, indexOf("hiraA"), TTLOAD_DEFAULT), 0);
    EXPECT_TRUE(samePoints(points(), f)) << "loading another glyph changed this container";
    EXPECT_EQ(TT_Done_Glyph(second), 0);
}

// FreeType 2 directly, as the reference for outlines and rasters.
struct Reference {
    Reference()
    {
        // EXPECT and not ASSERT, because a fatal assertion returns from its function with a
        // value-less return that constructors do not allow.
        EXPECT_EQ(FT_Init_FreeType(&library), 0);
    }
    ~Reference()
    {
        // The face goes before its library. It is null when open() was never called or failed.
        if (face)
            FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    void open(const char *path, long charSize)
    {
        ASSERT_EQ(FT_New_Face(library, path, 0, &face), 0);
        // A width of 0 means the same as the height, and 96 dpi matches what Font::open() sets, so
        // both sides scale alike.
        ASSERT_EQ(FT_Set_Char_Size(face, 0, charSize, 96, 96), 0);
    }
    // The returned outline lives in the face's glyph slot. It is valid until the next load, which
    // also discards any transform or translation applied to it, so callers may alter it freely
    // between loads.
    FT_Outline *load(unsigned index, FT_Int32 flags)
    {
        // Embedded bitmaps are turned off because a glyph loaded as a bitmap would have no outline
        // to compare.
        EXPECT_EQ(FT_Load_Glyph(face, index, flags | FT_LOAD_NO_BITMAP), 0);
        return &face->glyph->outline;
    }
    // Renders the outline into a top-down bitmap of the given size. FreeType
    // cannot render very wide grey bitmaps in one go (its cell pool
    // overflows), so those are rendered in slices of kSlice columns.
    std::vector<unsigned char> render(FT_Outline *outline, int rows, int width, bool gray)
    {
        const int kSlice = 3000;
        // A positive pitch makes FreeType write the top row first, so the result is top-down
        // whatever flow the layer's own map uses.
        int pitch = gray ? width : (width + 7) / 8;
        std::vector<unsigned char> buf(static_cast<size_t>(pitch) * rows, 0);
        // One-bit output takes a single pass, as the step is the whole width. A grey map 20200
        // wide takes seven: six of 3000 columns and a last one of 2200.
        for (int x = 0; x < width; x += gray ? kSlice : width) {
            FT_Bitmap bm{};
            bm.rows = static_cast<unsigned>(rows);
            bm.width = static_cast<unsigned>(gray ? std::min(kSlice, width - x) : width);
            // Stays the pitch of the full row even for a slice, so that each row of the slice
            // lands in its place within the wide buffer.
            bm.pitch = pitch;
            bm.pixel_mode = gray ? FT_PIXEL_MODE_GRAY : FT_PIXEL_MODE_MONO;
            bm.num_grays = gray ? 256 : 2;
            bm.buffer = buf.data() + x;
            // Moves the slice's first column to x = 0, at 64 units to the pixel. The move is
            // undone after drawing, so each slice starts from the caller's position and the
            // outline comes back unchanged.
            FT_Outline_Translate(outline, -64L * x, 0);
            EXPECT_EQ(FT_Outline_Get_Bitmap(library, outline, &bm), 0);
            FT_Outline_Translate(outline, 64L * x, 0);
        }
        return buf;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

std::vector<TT_Vector> toVectors(const FT_Outline *o)
{
    std::vector<TT_Vector> v;
    for (int i = 0; i < o->n_points; ++i)
        v.push_back(TT_Vector{o->points[i].x, o->points[i].y});
    return v;
}

TEST_F(Font, HintingOnlyWhenAsked)
{
    open(testfonts::dejavuSans, 9 * 64);
    Reference ref;
    ref.open(testfonts::dejavuSans, 9 * 64);
    const TT_UShort index = FT_Get_Char_Index(ref.face, 'e');
    // Glyph 0 would be the missing-glyph box, and the comparison below would then say nothing
    // about the letter.
    ASSERT_NE(index, 0);

    ASSERT_EQ(TT_Load_Glyph(instance, glyph, index, TTLOAD_SCALE_GLYPH), 0);
    std::vector<TT_Vector> plain = points();
    // TTLOAD_SCALE_GLYPH without hinting has to match FreeType's plain scaling point for point.
    EXPECT_TRUE(samePoints(plain, toVectors(ref.load(index, FT_LOAD_NO_HINTING))));

    ASSERT_EQ(TT_Load_Glyph(instance, glyph, index, TTLOAD_DEFAULT), 0);
    std::vector<TT_Vector> hinted = points();
    // NO_AUTOHINT keeps FreeType to the font's own instructions, so a layer that fell back on the
    // automatic hinter would give different points.
    EXPECT_TRUE(samePoints(hinted, toVectors(ref.load(index, FT_LOAD_NO_AUTOHINT))));
    // Guards the two comparisons above: if hinting moved nothing at this size, they could not tell
    // the two load modes apart.
    EXPECT_FALSE(samePoints(plain, hinted));
    TT_Glyph_Metrics m{};
    ASSERT_EQ(TT_Get_Glyph_Metrics(glyph, &m), 0);
    EXPECT_EQ(m.advance % 64, 0) << "hinted advances are whole pixels";
    EXPECT_EQ(m.bbox.xMin % 64, 0);
    EXPECT_EQ(m.bbox.yMax % 64, 0);
}

// ---- Transformation ---------------------------------------------------------

TEST_F(Font, TransformChangesTheContainerInPlace)
{
    open(testfonts::path("unicode_roman.ttf"), kTestSize);
    ASSERT_EQ(TT_Load_Glyph(instance, glyph, indexOf("F"), TTLOAD_SCALE_GLYPH), 0);
    std::vector<TT_Vector> before = points();
    TT_Outline o{};
    // o refers to the container's own points. The test transforms through o but reads the result
    // back through points(), which proves that no copy was changed instead.
    ASSERT_EQ(TT_Get_Glyph_Outline(glyph, &o), 0);

    // Quarter turn clockwise with a half scale on x: (x, y) -> (y, -x/2).
    TT_Matrix m{0, 0x10000, -0x8000, 0};
    ASSERT_EQ(TT_Transform_Outline(&o, &m), TT_Err_Ok);
    std::vector<TT_Vector> after = points();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].x, before[i].y);
        // With yx = -0x8000, or -0.5, a point at (64, 640) goes to (640, -32). The division is
        // exact as long as x is even, so rounding plays no part here.
        EXPECT_EQ(after[i].y, -before[i].x / 2);
    }
}

TEST(TransformOutline, RoundsProductsAndRefusesOverflow)
{
    // Rounded to nearest, halves away from zero, as FreeType's own transform.
    const struct {
        TT_Vector in;
        TT_Matrix m;
        TT_Vector out;
    } cases[] = {
        {{3, 0}, {0x8000, 0, 0, 0}, {2, 0}},          // 1.5 -> 2
        {{-3, 0}, {0x8000, 0, 0, 0}, {-2, 0}},        // -1.5 -> -2
        {{5, 0}, {0x3333, 0, 0, 0}, {1, 0}},          // 0.99998 -> 1
        {{1, 1}, {0x7FFF, 0x7FFF, 0, 0}, {0, 0}},     // each product rounds to 0
        {{100, -7}, {0, 0x10000, 0x10000, 0}, {-7, 100}},
        {{-64, 64}, {-0x10000, 0, 0, -0x10000}, {64, -64}},
    };
    for (const auto &c : cases) {
        TT_Vector p = c.in;
        TT_UShort end = 0;
        TT_Byte flag = TT_Flag_On_Curve;
        // One contour of one point; end holds the index of the contour's last point, which is 0.
        TT_Outline o{1, 1, &p, &flag, &end};
        // A copy, because the call takes a pointer to a matrix that is not const, while the table
        // is.
        TT_Matrix m = c.m;
        // The fourth case tells apart two orders of work: 0x7FFF / 65536 is just under a half, so
        // each product rounds to 0 and the sum is 0, whereas adding first would give 0.99997 and
        // round to 1.
        ASSERT_EQ(TT_Transform_Outline(&o, &m), TT_Err_Ok);
        EXPECT_EQ(p.x, c.out.x) << c.in.x << "," << c.in.y;
        EXPECT_EQ(p.y, c.out.y) << c.in.x << "," << c.in.y;

        // Compare with FreeType's transform of the same point.
        FT_Vector v{c.in.x, c.in.y};
        FT_Matrix fm{c.m.xx, c.m.xy, c.m.yx, c.m.yy};
        // Guards the table itself: the expected values were written by hand, and this ties them to
        // what FreeType computes.
        FT_Vector_Transform(&v, &fm);
        EXPECT_EQ(p.x, v.x);
        EXPECT_EQ(p.y, v.y);
    }

    // Results out of range: every point stays as it was.
    const TT_Matrix huge[] = {{LONG_MAX, 0, 0, LONG_MAX},
                              {LONG_MIN, LONG_MIN, LONG_MIN, LONG_MIN},
                              {0x10000L << 24, 0, 0, 0x10000}};
    for (TT_Matrix m : huge) {
        // The points differ in size on purpose. Under the last matrix x is scaled by 2^24, so 64
        // becomes 2^30 while 2^20 becomes 2^44. A transform that stored each point as it went
        // could have changed the first before finding that the second does not fit.
        TT_Vector pts[2] = {{64, 64}, {1 << 20, -(1 << 20)}};
        TT_Byte flags[2] = {TT_Flag_On_Curve, TT_Flag_On_Curve};
        TT_UShort end = 1;
        TT_Outline o{1, 2, pts, flags, &end};
        EXPECT_EQ(TT_Transform_Outline(&o, &m), TT_Err_Coordinate_Overflow);
        EXPECT_EQ(pts[0].x, 64);
        EXPECT_EQ(pts[0].y, 64);
        EXPECT_EQ(pts[1].x, 1 << 20);
    }
    EXPECT_EQ(TT_Transform_Outline(nullptr, nullptr), TT_Err_Invalid_Argument);
}

// ---- Rasters ----------------------------------------------------------------

// The F glyph at 16 ppem, columns 0..7, rows from the bottom (0..9).
const char *const kFRows[] = {
    ".##.....", ".##.....", ".##.....", ".##.....", ".####...",
    ".####...", ".##.....", ".##.....", ".######.", ".######.",
};

TEST_F(Font, RastersShowTheGlyphInBothFlowsAndKinds)
{
    open(testfonts::path("unicode_roman.ttf"), kTestSize);
    ASSERT_EQ(TT_Load_Glyph(instance, glyph, indexOf("F"), TTLOAD_DEFAULT), 0);
    // Taken before any drawing, so the check at the end covers all four combinations of kind and
    // flow together.
    std::vector<TT_Vector> before = points();
    for (bool gray : {true, false}) {
        for (int flow : {TT_Flow_Up, TT_Flow_Down}) {
            SCOPED_TRACE(std::string(gray ? "pixmap" : "bitmap") + (flow > 0 ? " up" : " down"));
            // Shifted one pixel right and two up inside a larger map.
            Raster r(13, 10, flow, gray);
            // Offsets are in 1/64 pixel, so 64 and 128 are one column and two rows.
            TT_Error err = gray ? TT_Get_Glyph_Pixmap(glyph, &r.map, 64, 128)
                                : TT_Get_Glyph_Bitmap(glyph, &r.map, 64, 128);
            ASSERT_EQ(err, TT_Err_Ok);
            for (int row = 0; row < 13; ++row)
                for (int c = 0; c < 10; ++c) {
                    // Undoes the shift to find the cell of the drawing: the F's stem starts at
                    // column 1, row 0, so it must appear at column 2, row 2. The range test comes
                    // first and keeps the indices inside the table; everything outside it must be
                    // blank.
                    bool covered = row >= 2 && row < 12 && c >= 1 && c < 9 &&
                                   kFRows[row - 2][c - 1] == '#';
                    EXPECT_EQ(r.at(c, row, gray), covered ? 4 : 0) << "col " << c << " row " << row;
                }
        }
    }
    EXPECT_TRUE(samePoints(points(), before)) << "rasterising moved the container's outline";
}

TEST_F(Font, BitmapBitsRunFromTheMostSignificant)
{
    open(testfonts::path("unicode_roman.ttf"), kTestSize);
    ASSERT_EQ(TT_Load_Glyph(instance, glyph, indexOf("F"), TTLOAD_DEFAULT), 0);
    Raster r(10, 16, TT_Flow_Up, false);
    // A width of 16 needs 2 bytes per row, so the other 2 are padding. The rasteriser has to step
    // by cols and not by the width, and must leave the padding at zero.
    r.map.cols = 4;  // padded rows
    r.map.size = 40;
    r.bytes.assign(40, 0);
    // The constructor sized the buffer for 2 bytes per row, so after growing it to 40 bytes the
    // map needs the new address.
    r.map.bitmap = r.bytes.data();
    ASSERT_EQ(TT_Get_Glyph_Bitmap(glyph, &r.map, 0, 0), 0);
    // Columns count from the top bit: 0x60 is 01100000, columns 1 and 2, the stem; 0x78 adds
    // columns 3 and 4 for the middle bar; 0x7E runs from 1 to 6 for the top bar. Bytes not listed
    // are zero.
    const unsigned char expected[10][4] = {
        {0x60}, {0x60}, {0x60}, {0x60}, {0x78}, {0x78}, {0x60}, {0x60}, {0x7E}, {0x7E},
    };
    for (int row = 0; row < 10; ++row)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(r.bytes[static_cast<size_t>(row * 4 + b)], expected[row][b]) << row << "," << b;
}

TEST_F(Font, RastersAddToWhatTheMapHolds)
{
    open(testfonts::path("unicode_roman.ttf"), kTestSize);
    ASSERT_EQ(TT_Load_Glyph(instance, glyph, indexOf("H"), TTLOAD_SCALE_GLYPH), 0);
    for (bool gray : {true, false}) {
        SCOPED_TRACE(gray ? "pixmap" : "bitmap");
        auto render = [&](Raster &r, long dx) {
            ASSERT_EQ(gray ? TT_Get_Glyph_Pixmap(glyph, &r.map, dx, 0)
                           : TT_Get_Glyph_Bitmap(glyph, &r.map, dx, 0),
                      0);
        };
        // Two overlapping H's, the second a pixel and a half further right.
        Raster both(8, 12, TT_Flow_Up, gray), first(8, 12, TT_Flow_Up, gray),
            second(8, 12, TT_Flow_Up, gray);
        render(both, 0);
        // 96 units are one and a half pixels, so the two shapes have their half-covered columns in
        // different places. In column 4 the first H gives level 2 and the second 4.
        render(both, 96);
        render(first, 0);
        render(second, 96);
        for (int row = 0; row < 8; ++row)
            for (int c = 0; c < 12; ++c)
                EXPECT_EQ(both.at(c, row, gray),
                          std::max(first.at(c, row, gray), second.at(c, row, gray)))
                    << c << "," << row;
    }
}

TEST_F(Font, PartialCoverageGivesIntermediateLevels)
{
    open(testfonts::path("unicode_roman.ttf"), kTestSize);
    ASSERT_EQ(TT_Load_Glyph(instance, glyph, indexOf("H"), TTLOAD_SCALE_GLYPH), 0);
    Raster r(8, 6, TT_Flow_Up, true);
    // The box runs from x = 64 to 288, that is from column 1 to the middle of column 4, so 32 of
    // that column's 64 units are covered and the level is 2 of 4.
    ASSERT_EQ(TT_Get_Glyph_Pixmap(glyph, &r.map, 0, 0), 0);
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(r.at(0, row, true), 0);
        for (int c = 1; c <= 3; ++c)
            EXPECT_EQ(r.at(c, row, true), 4);
        EXPECT_EQ(r.at(4, row, true), 2) << "half-covered column";
        EXPECT_EQ(r.at(5, row, true), 0);
    }
    // Shifted by a quarter pixel the half column becomes three quarters.
    Raster q(8, 6, TT_Flow_Up, true);
    ASSERT_EQ(TT_Get_Glyph_Pixmap(glyph, &q.map, 16, 0), 0);
    // After moving by 16 the box runs from 80 to 304: 48 of 64 units are covered in column 1 and
    // again in column 4, which makes level 3 at both ends.
    EXPECT_EQ(q.at(1, 0, true), 3);
    EXPECT_EQ(q.at(4, 0, true), 3);
    EXPECT_EQ(q.at(5, 0, true), 0);
}

// FreeType's 256 levels reduced the way the layer documents it.
int expectedLevel(unsigned coverage) { return static_cast<int>((coverage * 4 + 127) / 255); }

// Our raster of a loaded (and possibly transformed) glyph against FreeType
// rendering the same outline directly.
void compareWithReference(Reference &ref, FT_Outline *refOutline, TT_Glyph glyph, int rows,
                          int width, long dx, long dy, bool gray)
{
    Raster ours(rows, width, TT_Flow_Up, gray);
    TT_Error err = gray ? TT_Get_Glyph_Pixmap(glyph, &ours.map, dx, dy)
                        : TT_Get_Glyph_Bitmap(glyph, &ours.map, dx, dy);
    ASSERT_EQ(err, TT_Err_Ok);
    // The layer takes the shift as arguments, while FreeType needs the outline itself moved. It is
    // moved back after rendering, so callers can compare the same outline again with other
    // offsets.
    FT_Outline_Translate(refOutline, dx, dy);
    std::vector<unsigned char> theirs = ref.render(refOutline, rows, width, gray);
    FT_Outline_Translate(refOutline, -dx, -dy);
    int pitch = gray ? width : (width + 7) / 8;
    long mismatches = 0, covered = 0;
    for (int k = 0; k < rows; ++k) {
        const unsigned char *src = theirs.data() + static_cast<long>(k) * pitch;
        for (int c = 0; c < width; ++c) {
            // Brings both kinds to the 0 to 4 scale of Raster::at(), reading one-bit rows from the
            // top bit down.
            int want = gray ? expectedLevel(src[c]) : ((src[c / 8] >> (7 - c % 8)) & 1) * 4;
            // k counts from the top in FreeType's bitmap, and at() counts from the bottom, so the
            // row is turned round.
            int got = ours.at(c, rows - 1 - k, gray);
            covered += got != 0;
            // Only the first four differing pixels are printed, while the count goes on, so a
            // misplaced glyph does not flood the log.
            if (got != want && ++mismatches < 5)
                ADD_FAILURE() << (gray ? "pixmap" : "bitmap") << " col " << c << " row " << rows - 1 - k << ": " << got
                              << " want " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Two blank maps would match perfectly; this makes sure that the window really held part of
    // the glyph.
    EXPECT_GT(covered, 0) << "nothing was drawn";
}

TEST_F(Font, RastersMatchFreeTypeOnRealGlyphs)
{
    const struct {
        const char *font;
        long size;
        const char *text;
        double angle;
    } cases[] = {
        {testfonts::dejavuSans, 40 * 64, "Qyjpg@&", 0.0},
        {testfonts::dejavuSans, 13 * 64 + 20, "aW%", 0.7},
        {testfonts::liberationSerif, 40 * 64, "Hello.", -1.570796},
        {testfonts::liberationSerif, 7 * 64, "Rq8", 3.0},
    };
    // Fractions of a pixel in both directions, up to 63/64, so that edges cross the pixel grid at
    // different places for the same outline.
    const long offsets[][2] = {{0, 0}, {17, -5}, {-31, 40}, {63, 63}};
    for (const auto &tc : cases) {
        Reference ref;
        ref.open(tc.font, tc.size);
        TT_Face f{};
        TT_Instance inst{};
        TT_Glyph g{};
        ASSERT_EQ(TT_Open_Face(engine, tc.font, &f), 0);
        ASSERT_EQ(TT_New_Instance(f, &inst), 0);
        ASSERT_EQ(TT_Set_Instance_Resolutions(inst, 96, 96), 0);
        ASSERT_EQ(TT_Set_Instance_CharSize(inst, tc.size), 0);
        ASSERT_EQ(TT_New_Glyph(f, &g), 0);
        // A rotation by the angle in radians, in 16.16. The cast cuts off the fraction, which does
        // no harm since FreeType is given these same four numbers.
        TT_Matrix m{static_cast<TT_Fixed>(std::cos(tc.angle) * 65536.0),
                    -static_cast<TT_Fixed>(std::sin(tc.angle) * 65536.0),
                    static_cast<TT_Fixed>(std::sin(tc.angle) * 65536.0),
                    static_cast<TT_Fixed>(std::cos(tc.angle) * 65536.0)};
        FT_Matrix fm{m.xx, m.xy, m.yx, m.yy};
        for (const char *p = tc.text; *p; ++p) {
            SCOPED_TRACE(std::string(tc.font) + " '" + *p + "' angle " + std::to_string(tc.angle));
            TT_UShort index = FT_Get_Char_Index(ref.face, static_cast<unsigned char>(*p));
            // Each load starts from a fresh outline on both sides, so the rotation below is
            // applied once per character and does not build up.
            ASSERT_EQ(TT_Load_Glyph(inst, g, index, TTLOAD_SCALE_GLYPH), 0);
            FT_Outline *outline = ref.load(index, FT_LOAD_NO_HINTING);
            if (tc.angle != 0.0) {
                TT_Outline o{};
                ASSERT_EQ(TT_Get_Glyph_Outline(g, &o), 0);
                ASSERT_EQ(TT_Transform_Outline(&o, &m), 0);
                FT_Outline_Transform(outline, &fm);
            }
            // Place the rotated box's lower left corner near the origin.
            FT_BBox cbox;
            FT_Outline_Get_CBox(outline, &cbox);
            // Rounds the box's corner down to a whole pixel and puts it one pixel from the origin.
            // With xMin = -100 the mask gives -128 and the base is 192, so the corner lands at 92,
            // in column 1. That pixel of room keeps the negative offsets inside the map.
            long baseX = -(cbox.xMin & ~63L) + 64;
            long baseY = -(cbox.yMin & ~63L) + 64;
            // Four spare pixels cover the margin at the start, the fraction cut off by the
            // division and the largest offset.
            int width = static_cast<int>((cbox.xMax - cbox.xMin) / 64 + 4);
            int rows = static_cast<int>((cbox.yMax - cbox.yMin) / 64 + 4);
            for (const auto &off : offsets)
                for (bool gray : {true, false})
                    compareWithReference(ref, outline, g, rows, width, baseX + off[0],
                                         baseY + off[1], gray);
        }
        EXPECT_EQ(TT_Done_Glyph(g), 0);
        EXPECT_EQ(TT_Done_Instance(inst), 0);
        EXPECT_EQ(TT_Close_Face(f), 0);
    }
}

// Maps wider than a rasterising tile, and glyphs far larger than the map.
TEST_F(Font, WideMapsAndHugeGlyphsMatchFreeType)
{
    open(testfonts::dejavuSans, 40 * 64);
    Reference ref;
    ref.open(testfonts::dejavuSans, 40 * 64);
    // Looked up through FreeType and used for both sides, so a character map error cannot make
    // them draw different glyphs.
    TT_UShort index = FT_Get_Char_Index(ref.face, 'A');
    ASSERT_EQ(TT_Load_Glyph(instance, glyph, index, TTLOAD_SCALE_GLYPH), 0);
    FT_Outline *outline = ref.load(index, FT_LOAD_NO_HINTING);
    // Stretched 600 times across: about 20000 pixels wide, 40 high.
    TT_Matrix wide{600L << 16, 0, 0, 0x10000};
    TT_Outline o{};
    ASSERT_EQ(TT_Get_Glyph_Outline(glyph, &o), 0);
    ASSERT_EQ(TT_Transform_Outline(&o, &wide), 0);
    FT_Matrix fwide{wide.xx, 0, 0, wide.yy};
    FT_Outline_Transform(outline, &fwide);
    for (bool gray : {true, false})
        compareWithReference(ref, outline, glyph, 44, 20200, 64, 96, gray);

    // At 60000 pixels per em, only a corner of the glyph falls into the map.
    ASSERT_EQ(TT_Set_Instance_CharSize(instance, 45000L * 64), 0);
    // 45000 pt at 96 dpi is 60000 pixels per em. Both sides change size together and load again,
    // which also drops the stretch from before.
    ASSERT_EQ(FT_Set_Char_Size(ref.face, 0, 45000L * 64, 96, 96), 0);
    ASSERT_EQ(TT_Load_Glyph(instance, glyph, index, TTLOAD_SCALE_GLYPH), 0);
    outline = ref.load(index, FT_LOAD_NO_HINTING);
    // A window centred on an outline point, so that an edge crosses it.
    FT_Vector p = outline->points[outline->n_points / 2];
    ASSERT_GT(std::labs(p.x) + std::labs(p.y), 10000L * 64) << "the glyph is huge";
    for (bool gray : {true, false})
        compareWithReference(ref, outline, glyph, 200, 300, -(p.x & ~63L) + 150 * 64,
                             -(p.y & ~63L) + 100 * 64, gray);
}

TEST_F(Font, RasterMapsAreChecked)
{
    open(testfonts::path("unicode_roman.ttf"), kTestSize);
    ASSERT_EQ(TT_Load_Glyph(instance, glyph, indexOf("A"), TTLOAD_DEFAULT), 0);
    for (bool gray : {true, false}) {
        SCOPED_TRACE(gray ? "pixmap" : "bitmap");
        // Lets the cases below run unchanged for both kinds. The map is passed by reference, so
        // the callee sees exactly the spoilt fields.
        auto render = [&](TT_Raster_Map &m, long dx = 0, long dy = 0) {
            return gray ? TT_Get_Glyph_Pixmap(glyph, &m, dx, dy)
                        : TT_Get_Glyph_Bitmap(glyph, &m, dx, dy);
        };
        Raster r(10, 12, TT_Flow_Up, gray);
        const struct {
            const char *what;
            void (*spoil)(TT_Raster_Map &);
        } bad[] = {
            {"no buffer", [](TT_Raster_Map &m) { m.bitmap = nullptr; }},
            {"short rows", [](TT_Raster_Map &m) { m.cols = m.width / 8 - 1; }},
            {"small size", [](TT_Raster_Map &m) { m.size = static_cast<long>(m.rows) * m.cols - 1; }},
            {"negative rows", [](TT_Raster_Map &m) { m.rows = -1; }},
            {"negative width", [](TT_Raster_Map &m) { m.width = INT_MIN; }},
            {"no flow", [](TT_Raster_Map &m) { m.flow = 0; }},
            {"overflowing extent", [](TT_Raster_Map &m) { m.rows = INT_MAX; m.cols = INT_MAX; }},
        };
        for (const auto &b : bad) {
            // A fresh copy for each case, so one fault does not hide the next. Its bitmap still
            // points at r.bytes, which is how the last loop can tell whether a refused call wrote
            // anything.
            TT_Raster_Map m = r.map;
            b.spoil(m);
            EXPECT_EQ(render(m), TT_Err_Invalid_Raster_Map) << b.what;
        }
        TT_Raster_Map m = r.map;
        // These shifts cannot be added to the outline's coordinates without leaving the range, and
        // that is reported as such rather than as a bad map.
        EXPECT_EQ(render(m, LONG_MAX, 0), TT_Err_Coordinate_Overflow);
        EXPECT_EQ(render(m, 0, LONG_MIN), TT_Err_Coordinate_Overflow);
        // Far away but representable: nothing drawn, no failure.
        EXPECT_EQ(render(m, 1L << 27, -(1L << 27)), TT_Err_Ok);
        // A map without rows is valid and simply has nothing to draw, in contrast to the negative
        // count refused above.
        m.rows = 0;
        EXPECT_EQ(render(m), TT_Err_Ok);
        for (unsigned char byte : r.bytes)
            ASSERT_EQ(byte, 0);
    }
    Raster r(10, 12, TT_Flow_Up, true);
    EXPECT_EQ(TT_Get_Glyph_Pixmap(TT_Glyph{}, &r.map, 0, 0), TT_Err_Invalid_Glyph_Handle);
}

TEST_F(Font, EmptyGlyphsDrawNothing)
{
    open(testfonts::path("unicode_roman.ttf"), kTestSize);
    // The space has an advance but no contours, so drawing it has to succeed without touching the
    // map.
    ASSERT_EQ(TT_Load_Glyph(instance, glyph, indexOf("space"), TTLOAD_DEFAULT), 0);
    Raster r(4, 4, TT_Flow_Up, true);
    EXPECT_EQ(TT_Get_Glyph_Pixmap(glyph, &r.map, 0, 0), TT_Err_Ok);
    for (unsigned char byte : r.bytes)
        EXPECT_EQ(byte, 0);
}

// ---- Refused allocations -----------------------------------------------------

// Every allocation of the layer's own, from engine start to rasterising,
// refused in turn: each call either fails or does its whole job, and nothing
// leaks.
TEST(EngineMemory, EveryStepFailsCleanlyOrWorks)
{
    const std::string file = testfonts::path("unicode_roman.ttf");
    // Written as a number because indexOf() belongs to the Font fixture and this is a plain test.
    // The assertion on the next line fails if the glyph table is ever reordered.
    const TT_UShort fIndex = 4;
    ASSERT_STREQ(testfonts::glyphs[fIndex].name, "F");
    // The two counts refuse a single allocation, after which the layer could recover, and then
    // that one with all that follow, where it has to give up.
    for (long count : {1L, zeltest::everyFollowing}) {
        SCOPED_TRACE(count);
        long total = zeltest::walkAllocationFailures(
            [&](long, const auto &failed) {
                TT_Engine engine{};
                if (TT_Init_FreeType(&engine) != TT_Err_Ok) {
                    // The rule for each branch below: an error is acceptable only when an
                    // allocation was really refused in this run. Otherwise the layer failed for
                    // some other reason.
                    EXPECT_TRUE(failed());
                    return;
                }
                TT_Face face{};
                if (TT_Open_Face(engine, file.c_str(), &face) == TT_Err_Ok) {
                    TT_CharMap map{};
                    // Looking up a map and a character is asserted to work even while allocations
                    // are being refused.
                    ASSERT_EQ(TT_Get_CharMap(face, 1, &map), TT_Err_Ok);
                    EXPECT_EQ(TT_Char_Index(map, 0x46), fIndex);
                    TT_Instance instance{};
                    TT_Glyph glyph{};
                    if (TT_New_Instance(face, &instance) == TT_Err_Ok) {
                        // Either call may be the one that fails. The glyph is released only inside
                        // this branch, where it is known to exist, while the instance is released
                        // in both cases.
                        if (TT_Set_Instance_CharSize(instance, kTestSize) == TT_Err_Ok &&
                            TT_New_Glyph(face, &glyph) == TT_Err_Ok) {
                            if (TT_Load_Glyph(instance, glyph, fIndex, TTLOAD_DEFAULT) ==
                                TT_Err_Ok) {
                                for (bool gray : {true, false}) {
                                    Raster r(10, 8, TT_Flow_Up, gray);
                                    TT_Error err = gray ? TT_Get_Glyph_Pixmap(glyph, &r.map, 0, 0)
                                                        : TT_Get_Glyph_Bitmap(glyph, &r.map, 0, 0);
                                    if (err != TT_Err_Ok) {
                                        EXPECT_TRUE(failed());
                                        // A failed drawing does not end the run: the other kind is
                                        // still tried with the same glyph.
                                        continue;
                                    }
                                    for (int row = 0; row < 10; ++row)
                                        for (int c = 0; c < 8; ++c)
                                            ASSERT_EQ(r.at(c, row, gray),
                                                      kFRows[row][c] == '#' ? 4 : 0);
                                }
                            } else {
                                EXPECT_TRUE(failed());
                            }
                            TT_Done_Glyph(glyph);
                        } else {
                            EXPECT_TRUE(failed());
                        }
                        EXPECT_EQ(TT_Done_Instance(instance), TT_Err_Ok);
                    } else {
                        EXPECT_TRUE(failed());
                    }
                    EXPECT_EQ(TT_Close_Face(face), TT_Err_Ok);
                } else {
                    EXPECT_TRUE(failed());
                }
                // Reached on all paths once the engine was created, and after the face is closed,
                // so whatever an earlier failure left behind would remain as a leak.
                EXPECT_EQ(TT_Done_FreeType(engine), TT_Err_Ok);
            },
            count);
        // Guards against a walk that refused next to nothing, for example because the layer's
        // allocations no longer pass through the hook.
        EXPECT_GE(total, 8);
    }
}

// ---- Damaged fonts ----------------------------------------------------------

std::vector<unsigned char> readFile(const std::string &path)
{
    std::vector<unsigned char> bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        // An int, since fgetc needs room for EOF beside the 256 byte values; in a char, a byte of
        // 0xFF could end the reading early.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
    }
    // Empty when the file cannot be opened; the caller's check on the size catches that.
    return bytes;
}

// Opens and uses whatever the bytes hold as far as it goes; every step may
// fail, none may crash. Returns whether the face opened.
bool exercise(TT_Engine engine, const std::string &path, const std::vector<unsigned char> &bytes)
{
    // Opening for writing cuts the file to nothing, so no bytes of an earlier, longer variant
    // remain behind the new ones.
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // An empty vector may have a null data pointer, which is not passed to fwrite. The empty file
    // itself is a case worth trying.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    TT_Face face{};
    if (TT_Open_Face(engine, path.c_str(), &face) != TT_Err_Ok)
        return false;
    for (int i = 0, n = TT_Get_CharMap_Count(face); i < n; ++i) {
        TT_CharMap map{};
        TT_UShort platform, encoding;
        TT_Get_CharMap_ID(face, static_cast<TT_UShort>(i), &platform, &encoding);
        // The results of the lookups are ignored: with damaged tables any answer will do as long
        // as the call returns.
        if (TT_Get_CharMap(face, static_cast<TT_UShort>(i), &map) == TT_Err_Ok)
            for (TT_UShort code : {0x41, 0xE9, 0xF041, 0x82A0, 0xFFFF})
                TT_Char_Index(map, code);
    }
    TT_Instance instance{};
    TT_Glyph glyph{};
    if (TT_New_Instance(face, &instance) == TT_Err_Ok) {
        if (TT_Set_Instance_CharSize(instance, kTestSize) == TT_Err_Ok &&
            TT_New_Glyph(face, &glyph) == TT_Err_Ok) {
            // 46341 / 65536 is about 0.7071, so this turns by 45 degrees anticlockwise and mixes x
            // and y of whatever coordinates the font gave.
            TT_Matrix turn{46341, -46341, 46341, 46341};
            for (TT_UShort index = 0; index < 16; ++index) {
                for (TT_UShort flags : {TTLOAD_DEFAULT, TTLOAD_SCALE_GLYPH}) {
                    // A glyph that does not load is passed over and the next one is tried in the
                    // same container, which also exercises reuse after a failure.
                    if (TT_Load_Glyph(instance, glyph, index, flags) != TT_Err_Ok)
                        continue;
                    TT_Outline o{};
                    TT_Get_Glyph_Outline(glyph, &o);
                    if (flags == TTLOAD_SCALE_GLYPH)
                        TT_Transform_Outline(&o, &turn);
                    TT_Glyph_Metrics m{};
                    TT_Get_Glyph_Metrics(glyph, &m);
                    // A map over the glyph's box, however absurd, but capped.
                    long w = std::clamp((m.bbox.xMax - m.bbox.xMin) / 64 + 2, 1L, 300L);
                    long h = std::clamp((m.bbox.yMax - m.bbox.yMin) / 64 + 2, 1L, 300L);
                    for (bool gray : {true, false}) {
                        Raster r(static_cast<int>(h), static_cast<int>(w), TT_Flow_Up, gray);
                        if (gray)
                            TT_Get_Glyph_Pixmap(glyph, &r.map, -m.bbox.xMin, -m.bbox.yMin);
                        else
                            TT_Get_Glyph_Bitmap(glyph, &r.map, -m.bbox.xMin, -m.bbox.yMin);
                        // The one thing that can be checked without knowing the right picture:
                        // grey levels stay within 0 to 4.
                        for (unsigned char b : r.bytes)
                            if (gray && b > 4)
                                ADD_FAILURE() << "coverage level " << int(b);
                    }
                }
            }
            TT_Done_Glyph(glyph);
        }
        TT_Done_Instance(instance);
    }
    TT_Close_Face(face);
    return true;
}

TEST_F(Engine, DamagedFontsFailCleanly)
{
    const std::vector<unsigned char> good = readFile(testfonts::path("unicode_roman.ttf"));
    // Also ensures that the file was read at all, as the random positions below are taken modulo
    // its size.
    ASSERT_GT(good.size(), 500u);
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    const std::string path = std::string(ZEL_TEST_BINARY_DIR) + "/damaged_font_" +
                             std::to_string(static_cast<long>(getpid())) + ".ttf";
    // The undamaged font has to open first. This proves that the path can be written, without
    // which each later call would return false and test nothing.
    ASSERT_TRUE(exercise(engine, path, good));

    int opened = 0;
    // Tries each possible truncation, from the empty file to one byte short, so the cut falls at
    // least once inside each table that the file holds.
    for (size_t length = 0; length < good.size(); ++length)
        opened += exercise(engine, path,
                           std::vector<unsigned char>(good.begin(), good.begin() + length));
    // A fixed seed gives the same sequence on each run, since the standard defines this generator
    // exactly; a failure can therefore be repeated.
    std::mt19937 rng(77);
    for (int round = 0; round < 1500; ++round) {
        std::vector<unsigned char> bytes = good;
        // One to four single-bit flips at random places. Two may hit the same bit and cancel out,
        // which only makes that round milder.
        for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
            bytes[rng() % bytes.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
        opened += exercise(engine, path, bytes);
    }
    std::remove(path.c_str());
    // Most flips land in glyph data or tables FreeType reads lazily.
    EXPECT_GT(opened, 100) << "damage was tried only on files that never open";
}

} // namespace
