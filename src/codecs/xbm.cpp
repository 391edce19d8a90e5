// Reader of X bitmaps: the C-source form with two size definitions and an
// array of hexadecimal bytes. A tolerant scanner rather than a parser: it
// relies on the order of the lines and on the letter x before every byte.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zel.h"
#include "core/detail.h"
#include "core/message.h"

namespace {

constexpr int lineSize = 160;
constexpr int bitsPerByte = 8;
constexpr int white = 0;
constexpr int black = 1;
// Taken for a first byte whose two characters hold no hexadecimal number,
// before there is any previous byte to repeat: all white.
constexpr unsigned int noPreviousByte = 0;

constexpr char kCodec[] = "xbm";
constexpr char kMsgNoWidth[] = "no width definition";
constexpr char kMsgNoHeight[] = "no height definition";
constexpr char kMsgNoArray[] = "no array of bytes";
constexpr char kMsgMemory[] = "cannot allocate the image";
constexpr char kMsgShort[] = "fewer bytes than the image needs";

// Every refused read says why, as the other readers do.
zelImagePtr refuse(const char *reason) {
    zel::detail::codecMessage(zelMessageError, kCodec, reason);
    return nullptr;
}

// The decimal number after the second blank of the next line; 0 when there
// is no line, fewer than two blanks, or no positive int there.
int readSize(FILE *in) {
    char line[lineSize];
    if (std::fgets(line, sizeof line, in) == nullptr)
        return 0;
    const char *first = std::strchr(line, ' ');
    if (first == nullptr)
        return 0;
    const char *second = std::strchr(first + 1, ' ');
    if (second == nullptr)
        return 0;
    errno = 0;
    const long value = std::strtol(second + 1, nullptr, 10);
    // A size beyond int is refused rather than cut down to some other size.
    if (errno == ERANGE || value <= 0 || value > INT_MAX)
        return 0;
    return static_cast<int>(value);
}

} // namespace

extern "C" {

zelImagePtr zelImageCreateFromXbm(FILE *in) {
    if (in == nullptr)
        return nullptr;
    const int width = readSize(in);
    if (width == 0)
        return refuse(kMsgNoWidth);
    const int height = readSize(in);
    if (height == 0)
        return refuse(kMsgNoHeight);
    // The array declaration: skipped, bytes written on it included.
    char line[lineSize];
    if (std::fgets(line, sizeof line, in) == nullptr)
        return refuse(kMsgNoArray);

    // A few lines of text can announce any size: one beyond the readers'
    // limit is refused before the image is allocated.
    if (!zel::detail::sizeAllowed(static_cast<unsigned long>(width),
                                  static_cast<unsigned long>(height))) {
        zel::detail::pixelLimitMessage(kCodec, width, height);
        return nullptr;
    }

    zelImagePtr im = zelImageCreate(width, height);
    if (im == nullptr)
        return refuse(kMsgMemory);
    zelImageColorAllocate(im, 255, 255, 255);
    zelImageColorAllocate(im, 0, 0, 0);

    int x = 0;
    int y = 0;
    unsigned int value = noPreviousByte;
    for (;;) {
        int ch;
        do {
            ch = std::getc(in);
        } while (ch != EOF && ch != 'x');
        if (ch == EOF)
            break;
        char hex[3] = {0, 0, 0};
        const int hi = std::getc(in);
        if (hi == EOF)
            break;
        const int lo = std::getc(in);
        if (lo == EOF)
            break;
        hex[0] = static_cast<char>(hi);
        hex[1] = static_cast<char>(lo);
        // Two characters that hold no number repeat the previous byte.
        unsigned int parsed = 0;
        if (std::sscanf(hex, "%x", &parsed) == 1)
            value = parsed;
        for (int bit = 0; bit < bitsPerByte; bit++) {
            zelImageSetPixel(im, x, y, (value >> bit) & 1u ? black : white);
            if (++x == width) {
                // Every row starts at a new byte.
                x = 0;
                if (++y == height)
                    return im;
                break;
            }
        }
    }
    zelImageDestroy(im);
    return refuse(kMsgShort);
}

} // extern "C"
