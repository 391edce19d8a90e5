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

} // namespace zel::detail

#endif // ZEL_CORE_MESSAGE_H
