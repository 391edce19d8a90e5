// Reads typed values off the front of a fuzzer's input. Every read succeeds:
// once the bytes run out, reads give zeros, so a target never needs to
// check lengths and every input is a valid program.
#ifndef ZEL_FUZZ_INPUT_H
#define ZEL_FUZZ_INPUT_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelfuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return size_ == 0; }
    size_t left() const { return size_; }

    uint8_t byte() {
        if (size_ == 0)
            return 0;
        size_--;
        return *data_++;
    }

    int u16() { return byte() | byte() << 8; }
    int s16() { return static_cast<int16_t>(static_cast<uint16_t>(u16())); }

    int s32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= static_cast<uint32_t>(byte()) << (8 * i);
        return static_cast<int>(v);
    }

    // Mostly a value within range of [lo, hi]; now and then one of the
    // values that break careless arithmetic.
    int number(int lo, int hi) {
        const uint8_t kind = byte();
        if (kind < 0xF0) {
            const int64_t span = static_cast<int64_t>(hi) - lo + 1;
            return static_cast<int>(lo + static_cast<int64_t>(u16()) % span);
        }
        static const int extremes[] = {0, -1, 1, INT_MIN, INT_MAX, INT_MIN + 1,
                                       INT_MAX - 1, 1 << 16, -(1 << 16), 255,
                                       256, -256, 65535, 1 << 30, -(1 << 30), 32767};
        return extremes[kind - 0xF0];
    }

    // The next n bytes (fewer when the input ends), consumed.
    const uint8_t *take(size_t n, size_t *got) {
        if (n > size_)
            n = size_;
        const uint8_t *p = data_;
        data_ += n;
        size_ -= n;
        *got = n;
        return p;
    }

    // Everything not read yet, consumed.
    const uint8_t *rest(size_t *got) { return take(size_, got); }

private:
    const uint8_t *data_;
    size_t size_;
};

// A hash of the whole input, for choices that must not consume any of it
// (such as which allocation to refuse on a second pass).
inline uint64_t inputHash(const uint8_t *data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

} // namespace zelfuzz

#endif // ZEL_FUZZ_INPUT_H
