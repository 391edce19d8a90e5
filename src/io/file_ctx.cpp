// The file-backed I/O context over a stream the caller opened and keeps.
#include <cstdio>

#include "zel.h"
#include "core/detail.h"

using zel::detail::fileIOCtx;

namespace {

FILE *fileOf(zelIOCtx *ctx) { return reinterpret_cast<fileIOCtx *>(ctx)->file; }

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
    std::putc(static_cast<unsigned char>(c), fileOf(ctx));
}

int filePutbuf(zelIOCtx *ctx, const void *buf, int size) {
    if (size <= 0)
        return 0;
    return static_cast<int>(std::fwrite(buf, 1, static_cast<size_t>(size), fileOf(ctx)));
}

int fileSeek(zelIOCtx *ctx, const int position) {
    return std::fseek(fileOf(ctx), position, SEEK_SET) == 0 ? 1 : 0;
}

long fileTell(zelIOCtx *ctx) { return std::ftell(fileOf(ctx)); }

void zelFreeFileCtx(zelIOCtx *ctx) { zelFree(ctx); }

constexpr zelIOCtx fileOperations = {fileGetchar, fileGetbuf, filePutchar, filePutbuf,
                                     fileSeek,    fileTell,   zelFreeFileCtx};

} // namespace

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
    fctx->ctx = fileOperations;
    return &fctx->ctx;
}

} // extern "C"
