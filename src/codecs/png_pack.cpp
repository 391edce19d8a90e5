// Table-driven unpacking and word-at-a-time packing of sub-byte samples.
#include "codecs/png_pack.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zel::detail::png {

namespace {

// Every packed byte unpacked: its 8 / perByte samples, first in the lowest
// address, as the little-endian word they make in memory.
template <int Depth, typename Word> constexpr std::array<Word, 256> unpackTable() {
    static_assert(sizeof(Word) * Depth == 8);
    std::array<Word, 256> table{};
    constexpr int perByte = 8 / Depth;
    constexpr unsigned mask = (1u << Depth) - 1;
    for (unsigned b = 0; b < 256; b++) {
        Word w = 0;
        for (int i = 0; i < perByte; i++) {
            const unsigned sample = (b >> (8 - Depth * (i + 1))) & mask;
            w |= static_cast<Word>(static_cast<Word>(sample) << (8 * i));
        }
        table[b] = w;
    }
    return table;
}

constexpr auto kUnpack1 = unpackTable<1, std::uint64_t>();
constexpr auto kUnpack2 = unpackTable<2, std::uint32_t>();
constexpr auto kUnpack4 = unpackTable<4, std::uint16_t>();

// One byte's samples stored as its table word; memcpy keeps it a plain
// store. Assumes a little-endian machine, as the tables do.
template <typename Word, std::size_t N>
void unpackBytes(const std::array<Word, N> &table, const unsigned char *packed,
                 unsigned char *out, std::size_t whole) {
    for (std::size_t i = 0; i < whole; i++) {
        const Word w = table[packed[i]];
        std::memcpy(out + i * sizeof(Word), &w, sizeof(Word));
    }
}

// The samples of a row's last byte that belong to the row.
template <typename Word, std::size_t N>
void unpackTail(const std::array<Word, N> &table, unsigned char packed, unsigned char *out,
                std::size_t count) {
    const Word w = table[packed];
    std::memcpy(out, &w, count);
}

constexpr std::uint64_t kHighBits = 0x8080808080808080u;
// Gathers bit 0 of each of the eight bytes of a word into one byte, the
// first byte's bit in the most significant place (no two partial products
// share a bit, so nothing carries into the result).
constexpr std::uint64_t kGatherReversed = 0x8040201008040201u;
// Four 2-bit samples (one in each byte of a 32-bit word) side by side in
// bits 24..31, the first sample highest.
constexpr std::uint64_t kGather2 = (1ull << 30) | (1ull << 20) | (1ull << 10) | 1ull;

std::uint64_t load64(const unsigned char *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t load32(const unsigned char *p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight bytes to eight 1-bit samples: any nonzero byte is a 1.
unsigned char pack8of1(std::uint64_t v) {
    const std::uint64_t nonzero = (((v & ~kHighBits) + ~kHighBits) | v) & kHighBits;
    return static_cast<unsigned char>(((nonzero >> 7) * kGatherReversed) >> 56);
}

unsigned char pack4of2(std::uint32_t v) {
    const std::uint64_t samples = v & 0x03030303u;
    return static_cast<unsigned char>((samples * kGather2) >> 24);
}

unsigned char pack2of4(unsigned char first, unsigned char second) {
    return static_cast<unsigned char>((first & 0x0f) << 4 | (second & 0x0f));
}

// The samples of a partial last byte, packed one at a time, the rest zero.
unsigned char packTail(const unsigned char *pixels, std::size_t count, int depth) {
    unsigned out = 0;
    const unsigned mask = (1u << depth) - 1;
    for (std::size_t i = 0; i < count; i++) {
        const unsigned sample = depth == 1 ? (pixels[i] != 0) : (pixels[i] & mask);
        out |= sample << (8 - depth * static_cast<int>(i + 1));
    }
    return static_cast<unsigned char>(out);
}

// One sample at a time, for machines whose words are not little-endian.
[[maybe_unused]] void unpackSlowly(const unsigned char *packed, unsigned char *out, std::size_t width, int depth) {
    const unsigned mask = (1u << depth) - 1;
    const std::size_t perByte = 8 / static_cast<std::size_t>(depth);
    for (std::size_t x = 0; x < width; x++) {
        const int shift = 8 - depth * static_cast<int>(x % perByte + 1);
        out[x] = static_cast<unsigned char>((packed[x / perByte] >> shift) & mask);
    }
}

[[maybe_unused]] void packSlowly(const unsigned char *pixels, unsigned char *out, std::size_t width, int depth) {
    const std::size_t perByte = 8 / static_cast<std::size_t>(depth);
    for (std::size_t i = 0; i * perByte < width; i++) {
        const std::size_t count = width - i * perByte < perByte ? width - i * perByte : perByte;
        out[i] = packTail(pixels + i * perByte, count, depth);
    }
}

} // namespace

void unpackRow(const unsigned char *packed, unsigned char *out, std::size_t width, int depth) {
    if constexpr (std::endian::native != std::endian::little) {
        unpackSlowly(packed, out, width, depth);
        return;
    }
    const std::size_t perByte = 8 / static_cast<std::size_t>(depth);
    const std::size_t whole = width / perByte;
    const std::size_t rest = width % perByte;
    switch (depth) {
    case 1:
        unpackBytes(kUnpack1, packed, out, whole);
        if (rest != 0)
            unpackTail(kUnpack1, packed[whole], out + whole * perByte, rest);
        break;
    case 2:
        unpackBytes(kUnpack2, packed, out, whole);
        if (rest != 0)
            unpackTail(kUnpack2, packed[whole], out + whole * perByte, rest);
        break;
    default: {
        std::size_t i = 0;
#ifdef __SSE2__
        // Sixteen bytes at a time: high and low nibbles interleaved.
        const __m128i nibble = _mm_set1_epi8(0x0f);
        for (; i + sizeof(__m128i) <= whole; i += sizeof(__m128i)) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(packed + i));
            const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
            const __m128i lo = _mm_and_si128(v, nibble);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_unpacklo_epi8(hi, lo));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i + sizeof(__m128i)),
                             _mm_unpackhi_epi8(hi, lo));
        }
#endif
        unpackBytes(kUnpack4, packed + i, out + 2 * i, whole - i);
        if (rest != 0)
            unpackTail(kUnpack4, packed[whole], out + whole * perByte, rest);
        break;
    }
    }
}

void packRow(const unsigned char *pixels, unsigned char *out, std::size_t width, int depth) {
    if constexpr (std::endian::native != std::endian::little) {
        packSlowly(pixels, out, width, depth);
        return;
    }
    const std::size_t perByte = 8 / static_cast<std::size_t>(depth);
    const std::size_t whole = width / perByte;
    const std::size_t rest = width % perByte;
    std::size_t i = 0;
    switch (depth) {
    case 1:
        for (; i < whole; i++)
            out[i] = pack8of1(load64(pixels + 8 * i));
        break;
    case 2:
        for (; i < whole; i++)
            out[i] = pack4of2(load32(pixels + 4 * i));
        break;
    default:
#ifdef __SSE2__
        // Sixteen bytes at a time: each pair (a, b) of a 16-bit lane made
        // into a << 4 | b, then narrowed to bytes.
        {
            const __m128i low4 = _mm_set1_epi16(0x000f);
            for (; i + sizeof(__m128i) <= whole; i += sizeof(__m128i)) {
                const auto *src = reinterpret_cast<const __m128i *>(pixels + 2 * i);
                const __m128i a = _mm_loadu_si128(src);
                const __m128i b = _mm_loadu_si128(src + 1);
                const __m128i pa = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, low4), 4),
                                                _mm_and_si128(_mm_srli_epi16(a, 8), low4));
                const __m128i pb = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, low4), 4),
                                                _mm_and_si128(_mm_srli_epi16(b, 8), low4));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(pa, pb));
            }
        }
#endif
        for (; i < whole; i++)
            out[i] = pack2of4(pixels[2 * i], pixels[2 * i + 1]);
        break;
    }
    if (rest != 0)
        out[whole] = packTail(pixels + whole * perByte, rest, depth);
}

} // namespace zel::detail::png
