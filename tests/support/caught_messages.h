// Catching the library's messages in a test: set catchMessage with a Caught
// as its user pointer, and read what came, kind and text, in order.
#ifndef ZEL_TEST_CAUGHT_MESSAGES_H
#define ZEL_TEST_CAUGHT_MESSAGES_H

#include <string>
#include <utility>
#include <vector>

namespace zeltest {

struct Caught {
    std::vector<std::pair<int, std::string>> messages;
    // Every text, one after the other, for a failure's explanation.
    std::string joined() const {
        std::string all;
        for (const auto &m : messages)
            all += m.second;
        return all;
    }
};

inline void catchMessage(int kind, const char *message, void *user) {
    static_cast<Caught *>(user)->messages.emplace_back(kind, message);
}

} // namespace zeltest

#endif // ZEL_TEST_CAUGHT_MESSAGES_H
