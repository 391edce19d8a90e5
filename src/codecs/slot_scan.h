// The palette slots that the pixels of an image use, gathered row by row;
// shared by the PNG and GIF writers and readers. Not installed.
#ifndef ZEL_CODECS_SLOT_SCAN_H
#define ZEL_CODECS_SLOT_SCAN_H

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zel.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// 32-byte vectors where the processor has them, chosen as the program runs.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZEL_SLOT_SCAN_AVX2 1
#endif

namespace zel::detail {

// The palette slots that pixels use, gathered row by row. Once every value
// a pixel can hold has been seen, the remaining rows cannot add any, so
// they are not looked at.
struct SlotScan {
    static constexpr std::uint64_t kByteSpread = 0x0101010101010101u;

    bool *used;
    int found = 0;
    int possible;
    // Set to keep to 16-byte vectors where 32-byte ones could be had (tests
    // compare the two).
    bool narrow = false;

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
        sweep<false>(row, nullptr, previous, width);
    }

    // mark for a row copied from src to row on the way, src read once; the
    // whole row is copied, complete or not.
    void copyAndMark(unsigned char *row, const unsigned char *src, const unsigned char *previous,
                     std::size_t width) {
        if (complete() || previous == nullptr) {
            std::memcpy(row, src, width);
            mark(row, previous, width);
            return;
        }
        sweep<true>(src, row, previous, width);
    }

  private:
    // mark's comparisons against the row above; with Copy each
    // pixel is also stored to out, and what the scan skips once complete is
    // copied whole.
    template <bool Copy>
    void sweep(const unsigned char *row, unsigned char *out, const unsigned char *previous,
               std::size_t width) {
        std::size_t x = 0;
#ifdef __SSE2__
        constexpr std::size_t kVector = sizeof(__m128i);
        // Drawn images repeat the row above almost everywhere: four vectors
        // equal to the ones above are passed over with one test.
        constexpr std::size_t kBlock = 4 * kVector;
        if (width > kVector) {
            // The first pixel of the row has no left neighbour.
            if constexpr (Copy)
                out[0] = row[0];
            markOne(row[0], previous[0]);
            x = 1;
#ifdef ZEL_SLOT_SCAN_AVX2
            if (!narrow && hasAvx2())
                x = sweepWide<Copy>(row, out, previous, width, x);
#endif
            for (; x + kBlock <= width && !complete(); x += kBlock) {
                __m128i here[4];
                __m128i above[4];
                for (std::size_t i = 0; i < 4; i++) {
                    here[i] = load(row + x + i * kVector);
                    above[i] = load(previous + x + i * kVector);
                    if constexpr (Copy)
                        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + i * kVector),
                                         here[i]);
                }
                const __m128i same =
                    _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(here[0], above[0]),
                                                _mm_cmpeq_epi8(here[1], above[1])),
                                  _mm_and_si128(_mm_cmpeq_epi8(here[2], above[2]),
                                                _mm_cmpeq_epi8(here[3], above[3])));
                if (_mm_movemask_epi8(same) == 0xffff)
                    continue;
                for (std::size_t i = 0; i < 4; i++)
                    markVector(row, x + i * kVector, here[i], above[i]);
            }
            for (; x + kVector <= width && !complete(); x += kVector) {
                const __m128i here = load(row + x);
                if constexpr (Copy)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), here);
                markVector(row, x, here, load(previous + x));
            }
        }
#endif
        if constexpr (Copy)
            std::memcpy(out + x, row + x, width - x);
        for (; x < width; x++)
            if (x == 0 || row[x] != row[x - 1])
                markOne(row[x], previous[x]);
    }

#ifdef __SSE2__
    static __m128i load(const unsigned char *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }

    // The pixels of row at x (x > 0), here, that equal neither the one
    // above nor the one to their left.
    void markVector(const unsigned char *row, std::size_t x, __m128i here, __m128i above) {
        const __m128i left = load(row + x - 1);
        const unsigned seen = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(here, above), _mm_cmpeq_epi8(here, left))));
        for (unsigned fresh = ~seen & 0xffffu; fresh != 0; fresh &= fresh - 1)
            markOne(row[x + static_cast<unsigned>(std::countr_zero(fresh))], -1);
    }
#endif

#ifdef ZEL_SLOT_SCAN_AVX2
    static bool hasAvx2() {
        static const bool has = __builtin_cpu_supports("avx2") != 0;
        return has;
    }

    // sweep's blocks of 64 pixels in two 32-byte vectors, from x (> 0) on;
    // returns where the narrow loops take over.
    template <bool Copy>
    __attribute__((target("avx2"))) std::size_t sweepWide(const unsigned char *row,
                                                          unsigned char *out,
                                                          const unsigned char *previous,
                                                          std::size_t width, std::size_t x) {
        constexpr std::size_t kWide = sizeof(__m256i);
        for (; x + 2 * kWide <= width && !complete(); x += 2 * kWide) {
            const __m256i here0 = loadWide(row + x);
            const __m256i here1 = loadWide(row + x + kWide);
            if constexpr (Copy) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), here0);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x + kWide), here1);
            }
            const __m256i same0 = _mm256_cmpeq_epi8(here0, loadWide(previous + x));
            const __m256i same1 = _mm256_cmpeq_epi8(here1, loadWide(previous + x + kWide));
            if (_mm256_movemask_epi8(_mm256_and_si256(same0, same1)) == -1)
                continue;
            markWide(row, x, here0, same0);
            markWide(row, x + kWide, here1, same1);
        }
        return x;
    }

    __attribute__((target("avx2"))) static __m256i loadWide(const unsigned char *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }

    // markVector over 32 pixels, given which equal the pixel above.
    __attribute__((target("avx2"))) void markWide(const unsigned char *row, std::size_t x,
                                                  __m256i here, __m256i sameAbove) {
        const __m256i sameLeft = _mm256_cmpeq_epi8(here, loadWide(row + x - 1));
        const auto seen =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(sameAbove, sameLeft)));
        for (std::uint32_t fresh = ~seen; fresh != 0; fresh &= fresh - 1)
            markOne(row[x + static_cast<unsigned>(std::countr_zero(fresh))], -1);
    }
#endif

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

// colorCount clamped to 0..zelPaletteSize: the slots a palette lookup or a
// writer may look at.
int slotRange(const zelImage *im);

// The slots a writer writes: those in use below used, and any other that a
// pixel names (given back, or never handed out), written with the colour it
// still holds as if allocated, so that every pixel has its colour in the
// file.
void slotsWritten(const zelImage *im, int used, bool written[zelPaletteSize]);

} // namespace zel::detail

#endif // ZEL_CODECS_SLOT_SCAN_H
