// The FILE side of every writer: the writer's bytes go through a file
// context, and success is reported only once the stream has taken them all,
// its buffer flushed; a refused write is reported as the writer's error.
// Not installed.
#ifndef ZEL_IO_FILE_WRITE_H
#define ZEL_IO_FILE_WRITE_H

#include <cstdio>

#include "zel.h"

namespace zel::detail {

// Flushes the stream of file context ctx and tells whether every byte
// written through ctx reached the file; when one did not, sends
// "<codec> error: cannot write to the file: <reason>" as an error.
bool finishFileWrite(zelIOCtx *ctx, const char *codec);

// Runs write(ctx) on a file context over out: true when write succeeded
// and the file took every byte. A null out writes nothing.
template <class Write> bool writeFile(FILE *out, const char *codec, Write write) {
    zelIOCtx *ctx = zelNewFileCtx(out);
    if (ctx == nullptr)
        return false;
    const bool written = write(ctx);
    const bool kept = finishFileWrite(ctx, codec);
    ctx->freeCtx(ctx);
    return written && kept;
}

} // namespace zel::detail

#endif // ZEL_IO_FILE_WRITE_H
