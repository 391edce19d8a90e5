// What the PNG writer and reader share: the libpng error arming, the
// message texts, and the callbacks that connect libpng to I/O contexts and
// to the library's allocator. Not installed.
//
// libpng reports a fatal error by calling errorHandler, which prints it and
// jumps back to the running codec through the jump buffer that codec handed
// to libpng as its error pointer. Each call keeps that buffer on its own
// stack, in the record of everything that must survive the jump, so reads
// and writes may run at once on many threads, or one inside another's I/O
// context. The function that arms the buffer holds only plain values.
#ifndef ZEL_CODECS_PNG_COMMON_H
#define ZEL_CODECS_PNG_COMMON_H

#include <png.h>

#include <bit>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "zel.h"

namespace zel::detail::png {

inline constexpr char kMsgMainStruct[] = "zel-png error: cannot allocate libpng main struct\n";
inline constexpr char kMsgInfoStruct[] = "zel-png error: cannot allocate libpng info struct\n";
inline constexpr char kMsgSetjmp[] = "zel-png error: setjmp returns error condition\n";

// Prints an error or a warning of the PNG codecs (a text of its own, printed
// as it stands).
void error(const char *text);
void warning(const char *text);

// The libpng structures of one call, with error pointer jump: errors land
// there, warnings go out as messages, memory comes from zelMalloc. Null
// (after printing kMsgMainStruct) when libpng cannot be had.
png_structp createReadStruct(std::jmp_buf *jump);
png_structp createWriteStruct(std::jmp_buf *jump);

// Reads length bytes, asking again while the context delivers some; returns
// how many arrived.
std::size_t readFully(zelIOCtx *ctx, unsigned char *data, std::size_t length);

// libpng I/O callbacks over a zelIOCtx held as libpng's io pointer.
void readData(png_structp png, png_bytep data, png_size_t length);

// The palette slots that pixels use, gathered row by row. Once every value
// a pixel can hold has been seen, the remaining rows cannot add any, so
// they are not looked at.
struct SlotScan {
    static constexpr std::uint64_t kByteSpread = 0x0101010101010101u;

    bool *used;
    int found = 0;
    int possible;

    SlotScan(bool *usedSlots, int values) : used(usedSlots), possible(values) {}

    bool complete() const { return found >= possible; }

    // previous is the row above (null for the first): a pixel equal to the
    // one above it or to its left holds no value not already seen.
    void mark(const unsigned char *row, const unsigned char *previous, std::size_t width) {
        if (complete())
            return;
        if (previous == nullptr) {
            markRuns(row, width);
            return;
        }
        std::size_t x = 0;
#ifdef __SSE2__
        if (width > sizeof(__m128i)) {
            // The first pixel of the row has no left neighbour.
            markOne(row[0], previous[0]);
            x = 1;
            for (; x + sizeof(__m128i) <= width && !complete(); x += sizeof(__m128i)) {
                const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
                const __m128i above =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(previous + x));
                const __m128i left =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x - 1));
                const unsigned seen = static_cast<unsigned>(_mm_movemask_epi8(
                    _mm_or_si128(_mm_cmpeq_epi8(here, above), _mm_cmpeq_epi8(here, left))));
                for (unsigned fresh = ~seen & 0xffffu; fresh != 0; fresh &= fresh - 1)
                    markOne(row[x + static_cast<unsigned>(std::countr_zero(fresh))], -1);
            }
        }
#endif
        for (; x < width; x++)
            if (x == 0 || row[x] != row[x - 1])
                markOne(row[x], previous[x]);
    }

  private:
    // v, unless it equals the pixel above (-1 for none).
    void markOne(unsigned char v, int above) {
        if (v != above && !used[v]) {
            used[v] = true;
            found++;
        }
    }

    // The first row: runs of one value skipped a word at a time.
    void markRuns(const unsigned char *row, std::size_t width) {
        std::size_t x = 0;
        while (x < width) {
            const unsigned char v = row[x++];
            if (!used[v]) {
                used[v] = true;
                found++;
            }
            // Drawn images hold long runs of one colour: skip the rest of
            // this run a word at a time.
            const std::uint64_t run = kByteSpread * v;
            std::uint64_t word = 0;
            while (width - x >= sizeof(word)) {
                std::memcpy(&word, row + x, sizeof(word));
                const std::uint64_t differs = word ^ run;
                if (differs != 0) {
                    // The lowest differing byte is the first one in memory.
                    if constexpr (std::endian::native == std::endian::little)
                        x += static_cast<std::size_t>(std::countr_zero(differs)) / CHAR_BIT;
                    break;
                }
                x += sizeof(word);
            }
        }
    }
};

} // namespace zel::detail::png

#endif // ZEL_CODECS_PNG_COMMON_H
