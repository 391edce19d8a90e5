// Byte, word, integer and buffer access through any I/O context. A null
// context (or result pointer) does nothing and gives each call's failure
// value, so an unchecked context creation cannot crash here.
#include "zel.h"

namespace {

constexpr int kByteMask = 0xff;

} // namespace

extern "C" {

void zelPutC(int c, zelIOCtx *ctx) {
    if (ctx == nullptr)
        return;
    ctx->putC(ctx, c & kByteMask);
}

void Putchar(int c, zelIOCtx *ctx) { zelPutC(c, ctx); }

void zelPutWord(int w, zelIOCtx *ctx) {
    if (ctx == nullptr)
        return;
    ctx->putC(ctx, (w >> 8) & kByteMask);
    ctx->putC(ctx, w & kByteMask);
}

void zelPutInt(int i, zelIOCtx *ctx) {
    if (ctx == nullptr)
        return;
    // The top byte is taken from the unsigned value, so negative numbers
    // need no arithmetic shift.
    const auto u = static_cast<unsigned int>(i);
    ctx->putC(ctx, static_cast<int>(u >> 24));
    ctx->putC(ctx, static_cast<int>((u >> 16) & kByteMask));
    ctx->putC(ctx, static_cast<int>((u >> 8) & kByteMask));
    ctx->putC(ctx, static_cast<int>(u & kByteMask));
}

void Putword(int w, zelIOCtx *ctx) {
    if (ctx == nullptr)
        return;
    // Division truncates toward zero: -1 gives FF 00, not FF FF.
    unsigned char bytes[2];
    bytes[0] = static_cast<unsigned char>(w & kByteMask);
    bytes[1] = static_cast<unsigned char>((w / 256) & kByteMask);
    ctx->putBuf(ctx, bytes, 2);
}

int zelGetC(zelIOCtx *ctx) { return ctx != nullptr ? ctx->getC(ctx) : -1; }

// The reads below consume nothing when there is nowhere to put the result.
int zelGetByte(int *result, zelIOCtx *ctx) {
    if (result == nullptr || ctx == nullptr)
        return 0;
    const int c = ctx->getC(ctx);
    if (c == -1)
        return 0;
    *result = c;
    return 1;
}

int zelGetWord(int *result, zelIOCtx *ctx) {
    if (result == nullptr || ctx == nullptr)
        return 0;
    int c = ctx->getC(ctx);
    if (c == -1)
        return 0;
    *result = c << 8;
    c = ctx->getC(ctx);
    if (c == -1)
        return 0;
    *result += c;
    return 1;
}

int zelGetInt(int *result, zelIOCtx *ctx) {
    if (result == nullptr || ctx == nullptr)
        return 0;
    // Assembled unsigned so that a first byte of 0x80 or more yields the
    // two's-complement value without a signed overflow.
    unsigned int value = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const int c = ctx->getC(ctx);
        if (c == -1)
            return 0;
        value += static_cast<unsigned int>(c) << shift;
        *result = static_cast<int>(value);
    }
    return 1;
}

int zelPutBuf(const void *buf, int size, zelIOCtx *ctx) {
    return ctx != nullptr ? ctx->putBuf(ctx, buf, size) : -1;
}

int zelGetBuf(void *buf, int size, zelIOCtx *ctx) {
    return ctx != nullptr ? ctx->getBuf(ctx, buf, size) : -1;
}

int zelSeek(zelIOCtx *ctx, const int position) {
    return ctx != nullptr ? ctx->seek(ctx, position) : 0;
}

long zelTell(zelIOCtx *ctx) { return ctx != nullptr ? ctx->tell(ctx) : -1; }

} // extern "C"
