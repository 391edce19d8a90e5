// Where the library's messages go: a thread's own handler when it set one,
// else the one handler and user pointer of the whole process, changed under
// a lock and read as a pair, so a message never reaches a handler with
// another handler's user pointer.
#include "core/message.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "zel.h"

namespace {

// Standard error, exactly as the messages were always printed.
void printMessage(int, const char *text, void *) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

struct Handler {
    zelMessageHandler handler = printMessage;
    void *user = nullptr;
};

std::mutex handlerLock;
Handler current;

// The calling thread's own; a null handler means none is set.
thread_local Handler threadHandler{nullptr, nullptr};

Handler currentHandler() {
    if (threadHandler.handler != nullptr)
        return threadHandler;
    const std::lock_guard<std::mutex> hold(handlerLock);
    return current;
}

// Long enough for every message the library writes; a longer one (a
// libpng text of unusual length) is formatted into a block of its own.
constexpr int kMessageBuffer = 512;

} // namespace

namespace zel::detail {

void message(int kind, const char *format, ...) {
    char text[kMessageBuffer];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0)
        return;
    const Handler h = currentHandler();
    if (length < kMessageBuffer) {
        h.handler(kind, text, h.user);
        return;
    }
    char *longText = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (longText == nullptr) {
        // Out of memory: the message cut to the buffer beats no message.
        h.handler(kind, text, h.user);
        return;
    }
    va_start(args, format);
    std::vsnprintf(longText, static_cast<std::size_t>(length) + 1, format, args);
    va_end(args);
    h.handler(kind, longText, h.user);
    std::free(longText);
}

void codecMessage(int kind, const char *codec, const char *text) {
    message(kind, kind == zelMessageWarning ? "zel-%s warning: %s\n" : "zel-%s error: %s\n", codec,
            text);
}

void pixelLimitMessage(const char *codec, long long width, long long height) {
    message(zelMessageError, "zel-%s error: image of %lld x %lld pixels is beyond the pixel limit\n",
            codec, width, height);
}

} // namespace zel::detail

extern "C" {

zelMessageHandler zelSetMessageHandler(zelMessageHandler handler, void *user) {
    const std::lock_guard<std::mutex> hold(handlerLock);
    const zelMessageHandler previous = current.handler;
    current.handler = handler != nullptr ? handler : printMessage;
    current.user = handler != nullptr ? user : nullptr;
    return previous;
}

zelMessageHandler zelSetThreadMessageHandler(zelMessageHandler handler, void *user) {
    const zelMessageHandler previous = threadHandler.handler;
    threadHandler = Handler{handler, handler != nullptr ? user : nullptr};
    return previous;
}

} // extern "C"
