// The LZW coder of the GIF codecs; see gif_lzw.h.
#include "codecs/gif_lzw.h"

#include <bit>
#include <cstring>

#include "zel.h"

namespace zel::detail::gif {

namespace {

constexpr int kMaxBits = 12;
constexpr int kCodes = 1 << kMaxBits;  // 4096
constexpr int kLastCode = kCodes - 1;  // 4095
constexpr int kNoCode = kLastCode + 3; // giflib's mark of an undefined entry
constexpr std::size_t kShortString = 16;

// The image's data as bits, sub-block after sub-block, taken from giflib
// only when the bits held run short.
struct BitReader {
    GifFileType *file;
    const unsigned char *at;
    const unsigned char *end;
    bool first;  // no block taken yet
    bool ended;  // the block that ends the data has been read (or a read failed)
    bool failed; // a read failed
    std::uint64_t bits;
    int count;

    bool nextBlock() {
        if (ended)
            return false;
        GifByteType *block = nullptr;
        int size = 0;
        const int result = first ? DGifGetCode(file, &size, &block) : DGifGetCodeNext(file, &block);
        first = false;
        if (result == GIF_ERROR) {
            failed = true;
            ended = true;
            return false;
        }
        if (block == nullptr) {
            ended = true;
            return false;
        }
        at = block + 1;
        end = at + block[0];
        return true;
    }

    // At least want bits held, unless the data ends first.
    void refill(int want) {
        while (count < want) {
            if (end - at >= 8) {
                // Eight bytes at once; the bytes beyond those counted are
                // taken again, to the same places, by the next refill.
                std::uint64_t word;
                std::memcpy(&word, at, sizeof word);
                bits |= word << count;
                const int take = (63 - count) >> 3;
                at += take;
                count += take * 8;
                return;
            }
            while (at < end && count <= 56) {
                bits |= static_cast<std::uint64_t>(*at++) << count;
                count += 8;
            }
            if (count >= want || (at == end && !nextBlock()))
                return;
        }
    }

    // The next code of width bits; -1 when the data ends before it.
    int read(int width) {
        if (count < width) {
            refill(width);
            if (count < width)
                return -1;
        }
        const int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        count -= width;
        return code;
    }

    // Skips what is left of the data, up to the block that ends it.
    bool skipRest() {
        while (nextBlock()) {
        }
        return !failed;
    }
};

// The decoder's tables. Each entry past the end code is a string: where it
// was last written in the output and how long it is, and, as giflib keeps
// them, its prefix code and the pixel it adds.
struct Tables {
    std::size_t position[kCodes];
    std::uint16_t length[kCodes];
    std::uint16_t prefix[kCodes];
    std::uint8_t suffix[kCodes];
    std::uint8_t stack[kCodes];
};

// Where decoding stands, as giflib keeps it: running counts every code read
// since a clear, from the end code + 1, and stops at 4097; the entry a code
// defines is running - 2.
struct State {
    int clear;
    int end;
    int width;
    int maxCode;
    int running;
    int top;  // entries below are defined
    int last; // the code before, or kNoCode after a clear
    std::size_t written;
    void reset(int codeSize) {
        width = codeSize + 1;
        maxCode = 1 << width;
        running = end + 1;
        top = clear + 2;
        last = kNoCode;
    }
    // Counts a code read, widening the codes as giflib does.
    void counted() {
        if (running < kCodes + 1 && ++running > maxCode && width < kMaxBits) {
            maxCode <<= 1;
            width++;
        }
    }
};

inline unsigned char literal(int code) { return code > 255 ? 0 : static_cast<unsigned char>(code); }

// The first pixel of code's string, as giflib finds it: kNoCode for a chain
// that reaches an undefined entry.
int prefixPixel(const Tables &t, int code, int clear) {
    int steps = 0;
    while (code > clear && steps++ <= kLastCode) {
        if (code > kLastCode)
            return kNoCode;
        code = t.prefix[code];
    }
    return code;
}

// The rest of the frame link by link, exactly as giflib's line decoder
// goes, from code (read and counted, not yet used). False on damage.
bool followLinks(Tables &t, State &s, BitReader &in, int code, unsigned char *out,
                 std::size_t count, int codeSize, int *error) {
    // Entries at and past top are undefined, as giflib marks them.
    for (int e = s.top; e < kCodes; e++)
        t.prefix[e] = kNoCode;
    int stackSize = 0;
    for (;;) {
        if (code == s.end) {
            *error = D_GIF_ERR_EOF_TOO_SOON;
            return false;
        }
        if (code == s.clear) {
            for (int e = 0; e < kCodes; e++)
                t.prefix[e] = kNoCode;
            s.reset(codeSize);
        } else {
            const int entry = s.running - 2;
            if (code < s.clear) {
                out[s.written++] = literal(code);
            } else {
                int crntPrefix;
                if (t.prefix[code] == kNoCode) {
                    crntPrefix = s.last;
                    const int from = code == entry ? s.last : code;
                    const auto pixel = static_cast<std::uint8_t>(prefixPixel(t, from, s.clear));
                    t.suffix[entry] = pixel;
                    t.stack[stackSize++] = pixel;
                } else {
                    crntPrefix = code;
                }
                while (stackSize < kLastCode && crntPrefix > s.clear && crntPrefix <= kLastCode) {
                    t.stack[stackSize++] = t.suffix[crntPrefix];
                    crntPrefix = t.prefix[crntPrefix];
                }
                if (stackSize >= kLastCode || crntPrefix > kLastCode) {
                    *error = D_GIF_ERR_IMAGE_DEFECT;
                    return false;
                }
                t.stack[stackSize++] = literal(crntPrefix);
                while (stackSize > 0 && s.written < count)
                    out[s.written++] = t.stack[--stackSize];
                stackSize = 0; // what a full frame leaves is never shown
            }
            if (s.last != kNoCode && entry < kCodes && t.prefix[entry] == kNoCode) {
                t.prefix[entry] = static_cast<std::uint16_t>(s.last);
                const int from = code == entry ? s.last : code;
                t.suffix[entry] = static_cast<std::uint8_t>(prefixPixel(t, from, s.clear));
            }
            s.last = code;
        }
        if (s.written >= count)
            return true;
        code = in.read(s.width);
        if (code < 0) {
            *error = in.failed ? D_GIF_ERR_READ_FAILED : D_GIF_ERR_IMAGE_DEFECT;
            return false;
        }
        s.counted();
    }
}

// Copies length bytes of an earlier string (which ends at or before to) to
// to; room says how many bytes may be written there.
inline void copyString(unsigned char *to, const unsigned char *from, std::size_t length,
                       std::size_t room) {
    if (length <= kShortString && room >= kShortString) {
        // Sixteen bytes loaded before any is stored: the bytes past the
        // string are overwritten by the strings that follow.
        std::uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + 8, &b, 8);
        return;
    }
    std::memcpy(to, from, length < room ? length : room);
}

// The frame in whole strings; hands over to followLinks at the first code
// that is not a literal, a defined entry, the entry being defined, or a
// clear code.
bool decodeStrings(Tables &t, State &s, BitReader &in, unsigned char *out, std::size_t count,
                   int codeSize, int *error) {
    std::size_t lastPosition = 0;
    std::size_t lastLength = 0;
    while (s.written < count) {
        const int code = in.read(s.width);
        if (code < 0) {
            *error = in.failed ? D_GIF_ERR_READ_FAILED : D_GIF_ERR_IMAGE_DEFECT;
            return false;
        }
        s.counted();
        const std::size_t at = s.written;
        const std::size_t room = count - at;
        std::size_t length;
        if (code < s.clear) {
            out[at] = literal(code);
            length = 1;
        } else if (code > s.end && code < s.top) {
            length = t.length[code];
            copyString(out + at, out + t.position[code], length, room);
        } else if (code == s.clear) {
            s.reset(codeSize);
            continue;
        } else if (code == s.top && s.last != kNoCode && s.top < kCodes) {
            // The entry this code defines: the string before and its first
            // pixel again.
            length = lastLength + 1;
            copyString(out + at, out + lastPosition, lastLength, room);
            if (lastLength < room)
                out[at + lastLength] = out[lastPosition];
        } else {
            return followLinks(t, s, in, code, out, count, codeSize, error);
        }
        if (s.last != kNoCode && s.top < kCodes) {
            const int e = s.top++;
            t.position[e] = lastPosition;
            t.length[e] = static_cast<std::uint16_t>(lastLength + 1);
            t.prefix[e] = static_cast<std::uint16_t>(s.last);
            t.suffix[e] = out[at];
        }
        s.last = code;
        lastPosition = at;
        lastLength = length;
        s.written = length < room ? at + length : count;
    }
    return true;
}

} // namespace

bool decodeImage(GifFileType *file, int codeSize, unsigned char *out, std::size_t count) {
    BitReader in{file, nullptr, nullptr, true, false, false, 0, 0};
    if (codeSize < 0 || codeSize > kMaxCodeSize) {
        file->Error = D_GIF_ERR_READ_FAILED;
        return false;
    }
    if (count == 0)
        return in.skipRest();
    auto *t = static_cast<Tables *>(zelMalloc(sizeof(Tables)));
    if (t == nullptr) {
        file->Error = D_GIF_ERR_NOT_ENOUGH_MEM;
        return false;
    }
    State s{};
    s.clear = 1 << codeSize;
    s.end = s.clear + 1;
    s.reset(codeSize);
    s.written = 0;
    int error = 0;
    bool ok = decodeStrings(*t, s, in, out, count, codeSize, &error);
    zelFree(t);
    if (ok && !in.skipRest()) {
        ok = false;
        error = D_GIF_ERR_READ_FAILED;
    }
    if (!ok)
        file->Error = error;
    return ok;
}

// ---- Encoder ----------------------------------------------------------------

void LzwEncoder::start(int codeSize, Emit emit, void *context) {
    emit_ = emit;
    context_ = context;
    codeSize_ = codeSize;
    clear_ = 1 << codeSize;
    mask_ = static_cast<unsigned>(clear_ - 1);
    failed_ = false;
    bits_ = 0;
    bitCount_ = 0;
    block_[0] = 0;
    current_ = -1;
    runPixel_ = -1;
    runLength_ = 0;
    width_ = codeSize + 1;
    maxCode_ = 1 << width_;
    next_ = clear_ + 2;
    put(clear_);
    reset();
}

void LzwEncoder::reset() {
    width_ = codeSize_ + 1;
    maxCode_ = 1 << width_;
    next_ = clear_ + 2;
    std::memset(hash_, 0xff, sizeof hash_);
    std::memset(child_, 0, sizeof child_);
    std::memset(pair_, 0, sizeof pair_);
    for (int v = 0; v < 256; v++) {
        runCount_[v] = 1;
        runCode_[v][1] = static_cast<std::uint16_t>(v);
    }
}

bool LzwEncoder::flushBlock() {
    if (block_[0] > 0 && !failed_ && !emit_(context_, block_))
        failed_ = true;
    block_[0] = 0;
    return !failed_;
}

inline void LzwEncoder::put(int code) {
    bits_ |= static_cast<std::uint64_t>(code) << bitCount_;
    bitCount_ += width_;
    while (bitCount_ >= 8) {
        block_[++block_[0]] = static_cast<unsigned char>(bits_);
        bits_ >>= 8;
        bitCount_ -= 8;
        if (block_[0] == 255)
            flushBlock();
    }
    // The code after needs one bit more once the entry it defines does not
    // fit.
    if (next_ >= maxCode_ && width_ < kMaxBits) {
        width_++;
        maxCode_ <<= 1;
    }
}

// How many of the first count pixels equal value, at most limit.
std::size_t runAhead(const unsigned char *pixels, std::size_t count, unsigned value,
                     std::size_t limit) {
    const std::size_t n = count < limit ? count : limit;
    std::size_t m = 0;
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t pattern = 0x0101010101010101ull * value;
        for (; m + 8 <= n; m += 8) {
            std::uint64_t word;
            std::memcpy(&word, pixels + m, sizeof word);
            if (const std::uint64_t differs = word ^ pattern)
                return m + static_cast<std::size_t>(std::countr_zero(differs) / 8);
        }
    }
    while (m < n && pixels[m] == value)
        m++;
    return m;
}

bool LzwEncoder::add(const unsigned char *pixels, std::size_t count) {
    if (mask_ == 0xff) {
        code(pixels, count);
        return !failed_;
    }
    // Values taken modulo the table's size, a piece at a time.
    unsigned char masked[4096];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = count - done < sizeof masked ? count - done : sizeof masked;
        for (std::size_t i = 0; i < n; i++)
            masked[i] = static_cast<unsigned char>(pixels[done + i] & mask_);
        code(masked, n);
        done += n;
    }
    return !failed_;
}

void LzwEncoder::code(const unsigned char *pixels, std::size_t count) {
    std::size_t i = 0;
    if (count == 0)
        return;
    if (current_ < 0) {
        current_ = pixels[i++];
        runPixel_ = current_;
        runLength_ = 1;
    }
    int current = current_;
    int runPixel = runPixel_;
    int runLength = runLength_;
    // The code before the last single step, and that step's pixel: a
    // second single step makes a pair from it (-1: none).
    int before = -1;
    unsigned beforePixel = 0;
    while (i < count) {
        const unsigned pixel = pixels[i];
        if (static_cast<int>(pixel) == runPixel && runLength < runCount_[pixel]) {
            // Along the run strings the table holds, as far as the pixels
            // go on repeating.
            const std::size_t m =
                runAhead(pixels + i, count - i, pixel,
                         static_cast<std::size_t>(runCount_[pixel] - runLength));
            runLength += static_cast<int>(m);
            current = runCode_[pixel][runLength];
            before = -1;
            i += m;
            continue;
        }
        if (i + 1 < count) {
            const std::uint32_t pair = pair_[current];
            const unsigned two = pixel | static_cast<unsigned>(pixels[i + 1]) << 8;
            if ((pair & 0xffff) == two && pair != 0) {
                const bool run = runPixel >= 0 && static_cast<int>(pixel) == runPixel &&
                                 pixels[i + 1] == pixel;
                runLength = run ? runLength + 2 : 0;
                runPixel = run ? runPixel : -1;
                current = static_cast<int>(pair >> 16);
                before = -1;
                i += 2;
                continue;
            }
        }
        i++;
        const bool extendsRun = static_cast<int>(pixel) == runPixel;
        // One pixel along the table, from current to reached.
        auto step = [&](int reached) {
            if (before >= 0)
                pair_[before] = static_cast<std::uint32_t>(reached) << 16 | pixel << 8 | beforePixel;
            before = current;
            beforePixel = pixel;
            current = reached;
            runLength = extendsRun ? runLength + 1 : 0;
            runPixel = extendsRun ? runPixel : -1;
        };
        const std::uint32_t child = child_[current];
        if ((child & 0xff) == pixel && child != 0) {
            step(static_cast<int>(child >> 8));
            continue;
        }
        const std::uint32_t key = static_cast<std::uint32_t>(current) << 8 | pixel;
        unsigned h = (key * 2654435761u) >> (32 - kHashBits);
        int found = -1;
        for (;;) {
            const std::uint32_t e = hash_[h];
            if (e == kEmpty)
                break;
            if (e >> 12 == key) {
                found = static_cast<int>(e & 0xfff);
                break;
            }
            h = (h + 1) & (kHashSize - 1);
        }
        if (found >= 0) {
            child_[current] = static_cast<std::uint32_t>(found) << 8 | pixel;
            step(found);
            continue;
        }
        put(current);
        if (next_ >= kLastCode) {
            put(clear_);
            reset();
        } else {
            hash_[h] = key << 12 | static_cast<std::uint32_t>(next_);
            child_[current] = static_cast<std::uint32_t>(next_) << 8 | pixel;
            // The run one longer than any the table held.
            if (extendsRun && runLength + 1 < kRuns) {
                runCode_[pixel][runLength + 1] = static_cast<std::uint16_t>(next_);
                runCount_[pixel] = static_cast<std::uint16_t>(runLength + 1);
            }
            next_++;
        }
        current = static_cast<int>(pixel);
        runPixel = current;
        runLength = 1;
        before = -1;
    }
    current_ = current;
    runPixel_ = runPixel;
    runLength_ = runLength;
}

bool LzwEncoder::finish() {
    if (current_ >= 0)
        put(current_);
    put(clear_ + 1);
    if (bitCount_ > 0) {
        block_[++block_[0]] = static_cast<unsigned char>(bits_);
        bits_ = 0;
        bitCount_ = 0;
    }
    return flushBlock();
}

} // namespace zel::detail::gif
