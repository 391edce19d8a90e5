// The file-backed I/O context over a stream the caller opened and keeps.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zel.h"
#include "core/detail.h"
#include "core/message.h"
#include "io/file_write.h"

using zel::detail::fileIOCtx;

namespace {

fileIOCtx *recordOf(zelIOCtx *ctx) { return reinterpret_cast<fileIOCtx *>(ctx); }

FILE *fileOf(zelIOCtx *ctx) { return recordOf(ctx)->file; }

// Keeps the reason of the first refusal: later ones follow from it.
void noteWriteError(zelIOCtx *ctx) {
    if (recordOf(ctx)->writeError == 0)
        recordOf(ctx)->writeError = errno != 0 ? errno : EIO;
}

int fileGetchar(zelIOCtx *ctx) {
    const int c = std::getc(fileOf(ctx));
    return c == EOF ? -1 : c;
}

int fileGetbuf(zelIOCtx *ctx, void *buf, int size) {
    if (size <= 0)
        return 0;
    return static_cast<int>(std::fread(buf, 1, static_cast<size_t>(size), fileOf(ctx)));
}

void filePutchar(zelIOCtx *ctx, int c) {
    errno = 0;
    if (std::putc(static_cast<unsigned char>(c), fileOf(ctx)) == EOF)
        noteWriteError(ctx);
}

int filePutbuf(zelIOCtx *ctx, const void *buf, int size) {
    if (size <= 0)
        return 0;
    errno = 0;
    const size_t put = std::fwrite(buf, 1, static_cast<size_t>(size), fileOf(ctx));
    if (put != static_cast<size_t>(size))
        noteWriteError(ctx);
    return static_cast<int>(put);
}

int fileSeek(zelIOCtx *ctx, const int position) {
    return std::fseek(fileOf(ctx), position, SEEK_SET) == 0 ? 1 : 0;
}

long fileTell(zelIOCtx *ctx) { return std::ftell(fileOf(ctx)); }

void zelFreeFileCtx(zelIOCtx *ctx) { zelFree(ctx); }

constexpr zelIOCtx fileOperations = {fileGetchar, fileGetbuf, filePutchar, filePutbuf,
                                     fileSeek,    fileTell,   zelFreeFileCtx};

} // namespace

namespace zel::detail {

bool finishFileWrite(zelIOCtx *ctx, const char *codec) {
    FILE *file = fileOf(ctx);
    errno = 0;
    // Bytes still in the stream's buffer have not reached the file: a full
    // disk shows only now.
    if (std::fflush(file) != 0 || std::ferror(file))
        noteWriteError(ctx);
    const int error = recordOf(ctx)->writeError;
    if (error == 0)
        return true;
    char reason[128];
    message(zelMessageError, "%s error: cannot write to the file: %s\n", codec,
            strerror_r(error, reason, sizeof reason));
    return false;
}

} // namespace zel::detail

extern "C" {

zelIOCtx *zelNewFileCtx(FILE *file) {
    // Every operation would dereference it: a forgotten fopen check fails
    // here instead of crashing later.
    if (file == nullptr)
        return nullptr;
    auto *fctx = static_cast<fileIOCtx *>(zelMalloc(sizeof(fileIOCtx)));
    if (fctx == nullptr)
        return nullptr;
    fctx->file = file;
    fctx->writeError = 0;
    fctx->ctx = fileOperations;
    return &fctx->ctx;
}

} // extern "C"
