// libjpeg's error manager as the JPEG codecs use it.
#include "codecs/jpeg_common.h"

#include "core/message.h"
#include "zel.h"

namespace zel::detail::jpeg {

namespace {

constexpr char kCodec[] = "jpeg";

// A damaged stream can bring thousands of warnings; libjpeg itself prints
// only the first, and so does this.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return;
    if (cinfo->err->num_warnings++ == 0) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        codecMessage(zelMessageWarning, kCodec, text);
    }
}

void outputMessage(j_common_ptr) {}

} // namespace

void armErrors(ErrorManager *err, std::jmp_buf *jump) {
    jpeg_std_error(&err->pub);
    err->pub.error_exit = errorExit;
    err->pub.emit_message = emitMessage;
    err->pub.output_message = outputMessage;
    err->jump = jump;
    err->text = nullptr;
}

void errorExit(j_common_ptr cinfo) {
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    if (err->text == nullptr)
        (*cinfo->err->format_message)(cinfo, text);
    codecMessage(zelMessageError, kCodec, err->text != nullptr ? err->text : text);
    std::longjmp(*err->jump, 1);
}

void failWith(j_common_ptr cinfo, int code) {
    cinfo->err->msg_code = code;
    errorExit(cinfo);
}

void failWithText(j_common_ptr cinfo, const char *text) {
    reinterpret_cast<ErrorManager *>(cinfo->err)->text = text;
    errorExit(cinfo);
}

} // namespace zel::detail::jpeg
