// The PNG codecs' shared error machinery and libpng callbacks.
#include "codecs/png_common.h"

#include <climits>
#include <csetjmp>

#include "core/message.h"

namespace zel::detail::png {

namespace {

constexpr std::size_t kPngChunkMax = INT_MAX;
constexpr char kFatalFormat[] = "zel-png:  fatal libpng error: %s\n";
// libpng's own text for its warnings, kept as it always printed them.
constexpr char kWarningFormat[] = "libpng warning: %s\n";
// What a stream that ends early tells libpng.
constexpr char kShortRead[] = "Read Error";

[[noreturn]] void errorHandler(png_structp png, png_const_charp text) {
    message(zelMessageError, kFatalFormat, text != nullptr ? text : "");
    std::longjmp(*static_cast<std::jmp_buf *>(png_get_error_ptr(png)), 1);
}

void warningHandler(png_structp, png_const_charp text) {
    message(zelMessageWarning, kWarningFormat, text != nullptr ? text : "");
}

// libpng (and zlib beneath it) allocate through the library's wrappers too,
// so a refused allocation inside libpng ends in the codec's error path like
// any other.
png_voidp pngMalloc(png_structp, png_alloc_size_t size) { return zelMalloc(size); }

void pngFree(png_structp, png_voidp block) { zelFree(block); }

} // namespace

void error(const char *text) { message(zelMessageError, "%s", text); }

void warning(const char *text) { message(zelMessageWarning, "%s", text); }

png_structp createReadStruct(std::jmp_buf *jump) {
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, jump, errorHandler,
                                               warningHandler, nullptr, pngMalloc, pngFree);
    if (png == nullptr)
        error(kMsgMainStruct);
    return png;
}

png_structp createWriteStruct(std::jmp_buf *jump) {
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, jump, errorHandler,
                                                warningHandler, nullptr, pngMalloc, pngFree);
    if (png == nullptr)
        error(kMsgMainStruct);
    return png;
}

// A context may deliver less than asked without being at its end (a pipe,
// a caller's own context), so keep asking until it delivers nothing.
std::size_t readFully(zelIOCtx *ctx, unsigned char *data, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const std::size_t want = length - got > kPngChunkMax ? kPngChunkMax : length - got;
        const int n = zelGetBuf(data + got, static_cast<int>(want), ctx);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n) > want ? want : static_cast<std::size_t>(n);
    }
    return got;
}

void readData(png_structp png, png_bytep data, png_size_t length) {
    // A stream that ends early is a fatal error, never a buffer of stale
    // bytes for libpng to decode.
    if (readFully(static_cast<zelIOCtx *>(png_get_io_ptr(png)), data, length) < length)
        png_error(png, kShortRead);
}

} // namespace zel::detail::png
