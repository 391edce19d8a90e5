// libjpeg's error handling as the JPEG reader and writer arm it: fatal
// errors send their text to the message handler and jump back into the
// call through a jump buffer on its own stack; the first warning of a
// stream is sent as a warning; traces are dropped. Not installed.
#ifndef ZEL_CODECS_JPEG_COMMON_H
#define ZEL_CODECS_JPEG_COMMON_H

#include <cstdio> // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <csetjmp>

#include "zel.h"

namespace zel::detail::jpeg {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf *jump;
    // A text of the codec's own for the failure, else libjpeg's message.
    const char *text;
};

// Fills err with libjpeg's standard manager and the handlers above,
// jumping to jump on failure.
void armErrors(ErrorManager *err, std::jmp_buf *jump);

// The error manager's error_exit: the message, then the jump.
[[noreturn]] void errorExit(j_common_ptr cinfo);

// Fails with libjpeg's own text for code.
[[noreturn]] void failWith(j_common_ptr cinfo, int code);

// Fails with text (a constant) as the message.
[[noreturn]] void failWithText(j_common_ptr cinfo, const char *text);

} // namespace zel::detail::jpeg

namespace zel::detail {

// zelImageCreateFromJpegPtr through the whole decoded picture, where a
// thumbnail that needs no turning is resampled from its rows as they are
// decoded. Kept so that tests can require both to give the same image.
zelImagePtr readJpegWhole(const void *data, int size, const zelQuantizeOptions *options);

} // namespace zel::detail

#endif // ZEL_CODECS_JPEG_COMMON_H
