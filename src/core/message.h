// The library's messages: every text the library prints goes through
// message(), which hands it to the calling thread's handler
// (zelSetThreadMessageHandler) or else the process's (zelSetMessageHandler;
// by default: standard error), on the calling thread. Not installed.
#ifndef ZEL_CORE_MESSAGE_H
#define ZEL_CORE_MESSAGE_H

namespace zel::detail {

// Formats the message (printf rules) and passes it, with its kind
// (zelMessageError or zelMessageWarning), to the current handler. Holds no
// lock while the handler runs, so a handler may set another one.
__attribute__((format(printf, 2, 3))) void message(int kind, const char *format, ...);

// A codec's message in the form every codec uses: "zel-CODEC error: TEXT"
// for zelMessageError, "zel-CODEC warning: TEXT" for zelMessageWarning, each
// on a line of its own.
void codecMessage(int kind, const char *codec, const char *text);

// A reader's refusal of an image whose header announces more pixels than
// the pixel limit allows.
void pixelLimitMessage(const char *codec, long long width, long long height);

} // namespace zel::detail

#endif // ZEL_CORE_MESSAGE_H
