// The image data of the PNGs the codec writes: every filtered row gathered
// into one block, compressed whole by libdeflate and handed to libpng as
// one IDAT chunk, and the adaptive filter choice for truecolour rows. Not
// installed.
#ifndef ZEL_CODECS_PNG_DEFLATE_H
#define ZEL_CODECS_PNG_DEFLATE_H

#include <png.h>

#include <cstddef>

namespace zel::detail::png {

// Filtered data of more bytes than this goes through libpng's zlib stream
// a row at a time instead, so that a write holds no more than this and its
// compressed form beside the image.
inline constexpr std::size_t kDeflateLimit = std::size_t{64} << 20;

// The levels the writers take: -1 (the default) and 0..12.
inline constexpr int kDefaultLevel = -1;
inline constexpr int kMaxLevel = 12;

// libdeflate's level for one of ours, or -1 where zlib compresses in
// libpng's stream as it always did. libdeflate 1.14 finds fewer of the long
// matches that a row repeated from the row above gives (charts, drawings)
// at its levels 1 to 3 and 7 to 9 than zlib at those levels, and gives
// larger files there; each other level is the fastest of libdeflate's that
// compresses the benchmark images and the repository's pictures no worse
// than zlib at that level (bench/png_sizes.cpp checks it): -1 and 6 are
// 7, 5 is 6, 4 is 5, 0 is 0, and 10 to 12 are libdeflate's slow levels of
// those numbers.
constexpr int deflateLevel(int level) {
    constexpr int kTable[] = {7, 0, -1, -1, -1, 5, 6, 7, -1, -1, -1, 10, 11, 12};
    return kTable[level + 1];
}

// libdeflate's level for one of ours on truecolour rows, which have no
// zlib file of earlier releases to be held to: -1 is 6, the others
// themselves.
constexpr int truecolourLevel(int level) { return level < 0 ? 6 : level; }

// zlib's level for one of ours where libpng compresses: -1 is zlib's
// default, 10..12 are 9.
constexpr int zlibLevel(int level) { return level > 9 ? 9 : level; }

// ---- Palette rows at the default level ------------------------------------
//
// libdeflate's fast levels code a row that repeats the row above as runs
// of its own pixels, where zlib and libdeflate's slower levels find the one
// long match with the row above. Filtered Up, such a row becomes zeros that
// every matcher codes at almost no cost, so that a fast level gives smaller
// files than zlib's default on charts and drawings; on other pictures
// (text, anti-aliased edges) Up rows break the matches later rows would
// find, and None at libdeflate's level 7 stays best. The rows of a large
// image are gathered unfiltered, each marked with the filter it would get,
// and a sample of them, compressed both ways, picks one of three ways to
// compress the whole.

// Filtered data of at least this many bytes is sampled; smaller images are
// compressed as at every other level, quickly enough either way (the
// sample's own cost, about a millisecond, would outweigh what it saves).
inline constexpr std::size_t kSampleFrom = std::size_t{1} << 20;

// How the sampled rows come out.
enum class RowMode {
    // Unfiltered, at the level's own libdeflate level.
    none,
    // Each marked row filtered Up, at a fast libdeflate level.
    up,
    // Unfiltered at libdeflate's fastest level: the sample did not
    // compress, and no level would find more in the rest.
    incompressible,
};

// Whether rows of that depth at that level take the sampled route: at the
// default level, rows of more than one bit a pixel (rows of one bit are
// few bytes, compressed quickly at level 7 already, and on charts smaller
// unfiltered).
constexpr bool samplesRows(int level, int depth) { return level == kDefaultLevel && depth > 1; }

// Whether a row of bytes bytes (indices or packed samples), after a row
// that was filtered Up (aboveUp) or not, is better filtered Up than left
// as it is (prior: the row above in its pass, unfiltered): when its Up
// bytes fall into clearly fewer runs of equal bytes than its own, with a
// margin that keeps the filter of the row above rather than switching.
bool preferUp(const unsigned char *row, const unsigned char *prior, std::size_t bytes,
              bool aboveUp);

// One pass's rows in the gathered data: the first row's filter byte at
// offset, rows rows of stride bytes each with its filter byte.
struct PassRows {
    std::size_t offset = 0;
    std::size_t stride = 0;
    std::size_t rows = 0;
};

// Picks the way rows (gathered unfiltered, each filter byte PNG's Up where
// preferUp chose it, None elsewhere) of depth bits a sample are compressed:
// three stripes of them, an eighth, a third and two thirds of the way
// through, filtered as marked and compressed at upLevel(depth), against
// the same rows unfiltered through zlib at its default level, the
// reference's bytes.
// false when memory for the sample could not be had (the caller leaves
// the rows unfiltered).
bool chooseRowMode(const unsigned char *data, const PassRows *passes, int count, int depth,
                   RowMode *mode);

// libdeflate's level for incompressible rows.
inline constexpr int kFastestLevel = 1;

// libdeflate's level for Up rows of that depth: rows of fewer bits a pixel
// have fewer bytes, so a slower level costs little more time.
constexpr int upLevel(int depth) { return depth >= 8 ? 2 : depth == 4 ? 3 : 5; }

// The marked rows filtered Up in place (each from the last row of a pass
// up, so that the row above is still unfiltered when it is read), or
// every mark cleared to None.
void applyMarks(unsigned char *data, const PassRows *passes, int count, bool filterUp);

// Asks the system to back the block with large pages where it can: a
// write fills every byte of its filtered rows once, and the faults of
// small pages cost more than the filling.
void preferLargePages(void *block, std::size_t size);

// Bytes a filterRow call needs for its work: the candidates of a row of
// bytes bytes.
constexpr std::size_t filterWorkBytes(std::size_t bytes) { return 4 * (1 + bytes); }

// The filters libpng's adaptive choice tries for an image of that size:
// all five (PNG_ALL_FILTERS), but none that reads the row above when the
// image has one row, and none that reads the pixel to the left when it
// has one column.
int filtersFor(unsigned long width, unsigned long height);

// Filters a row of bytes bytes of pixels of bpp bytes (prior: the row above
// in its pass, unfiltered, all zero for a pass's first row) as libpng's
// adaptive choice for truecolour does: of the filters (PNG_FILTER_* bits),
// the one whose bytes, read as signed, have the smallest sum of
// magnitudes, the first in PNG's order on a tie. out gets the filter byte
// and the filtered row.
void filterRow(const unsigned char *row, const unsigned char *prior, std::size_t bytes, int bpp,
               int filters, unsigned char *out, unsigned char *work);

// Compresses size bytes of filtered rows at libdeflate's level deflate
// (zlib's level of ours, level, too when they are few) and writes them as
// the IDAT chunk, then the IEND chunk. The compressed block is kept in
// *compressed (the caller frees it with zelFree, also after a libpng
// error). False, after a message, when memory could not be had.
bool writeImageData(png_structp png, const unsigned char *filtered, std::size_t size, int deflate,
                    int level, unsigned char **compressed);

} // namespace zel::detail::png

#endif // ZEL_CODECS_PNG_DEFLATE_H
