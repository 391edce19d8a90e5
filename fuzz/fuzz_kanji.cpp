// Japanese conversion: a run of NUL-terminated strings, each with its own
// destination size and locale, converted one after another so that the
// detector's memory carries verdicts from string to string.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "zel.h"

namespace {

constexpr unsigned kBufferSize = 1024;
constexpr unsigned char kSentinel = 0xA5;

const char *const kLocales[] = {nullptr, "ja_JP.SJIS", "ja_JP.eucJP", "C", "ja_JP.sjis"};

// Keeps sizes near the interesting boundaries (0, the text's length, 1024)
// while still reaching any unsigned value.
unsigned destSizeFrom(zelfuzz::Input &in) {
    const int kind = in.byte() % 8;
    if (kind == 7)
        return static_cast<unsigned>(in.s32());
    return static_cast<unsigned>(in.u16()) % 1100;
}

void fail() { std::abort(); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zelfuzz::Input in(data, size);
    while (!in.empty()) {
        const unsigned destSize = destSizeFrom(in);
        const char *locale = kLocales[in.byte() % 5];
        if (locale != nullptr)
            setenv("LANG", locale, 1);
        else
            unsetenv("LANG");

        std::vector<unsigned char> src;
        while (!in.empty()) {
            const uint8_t b = in.byte();
            if (b == 0)
                break;
            src.push_back(b);
        }
        src.push_back(0);
        const size_t srcLength = src.size() - 1;

        // The destination is exactly destSize bytes (sizes above the
        // accepted maximum must not be written at all), so any write beyond
        // it is caught by the address sanitizer.
        const size_t allocated = destSize > kBufferSize ? 1 : (destSize == 0 ? 1 : destSize);
        auto *dest = static_cast<unsigned char *>(std::malloc(allocated));
        std::memset(dest, kSentinel, allocated);
        const int result = any2eucjp(dest, src.data(), destSize);

        const bool refusedUnwritten = srcLength >= kBufferSize || destSize > kBufferSize;
        if (refusedUnwritten) {
            if (result != -1)
                fail();
            for (size_t i = 0; i < allocated; i++)
                if (dest[i] != kSentinel)
                    fail();
        } else if (destSize == 0) {
            if (result != -1 || dest[0] != kSentinel)
                fail();
        } else {
            if (result < -1 || result > 1)
                fail();
            // Whatever the outcome, the caller gets a terminated text.
            if (std::memchr(dest, 0, destSize) == nullptr)
                fail();
            if (result == 0 && std::strcmp(reinterpret_cast<char *>(dest),
                                           reinterpret_cast<const char *>(src.data())) != 0)
                fail();
            if (result == -1 && srcLength < destSize &&
                std::strcmp(reinterpret_cast<char *>(dest),
                            reinterpret_cast<const char *>(src.data())) != 0)
                fail();
        }
        std::free(dest);
    }
    return 0;
}
