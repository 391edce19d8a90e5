// Helpers of the Japanese converter's tests: byte strings, exactly sized
// heap copies (so the sanitizers see any read past an end), locale set-up,
// and conversions run in a fresh process with their diagnostics recorded.
#ifndef ZEL_TEST_KANJI_SUPPORT_H
#define ZEL_TEST_KANJI_SUPPORT_H

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "forked.h"
#include "zel.h"
#include "text/kanji.h"

namespace zeltest {

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values)
        b.push_back(static_cast<unsigned char>(v));
    return b;
}

inline Bytes hexBytes(const std::string &hex) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string toHex(const Bytes &b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

inline Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes repeated(int value, std::size_t count) {
    return Bytes(count, static_cast<unsigned char>(value));
}

// A heap block of exactly size + 1 bytes: the bytes and their NUL.
inline std::unique_ptr<unsigned char[]> terminated(const Bytes &b) {
    std::unique_ptr<unsigned char[]> s(new unsigned char[b.size() + 1]);
    if (!b.empty())
        std::memcpy(s.get(), b.data(), b.size());
    s[b.size()] = '\0';
    return s;
}

// Values of the locale variables; null leaves the variable unset.
struct Locale {
    const char *lcAll = nullptr;
    const char *lcCtype = nullptr;
    const char *lang = nullptr;
};

inline void setOrUnset(const char *name, const char *value) {
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

inline void applyLocale(const Locale &locale) {
    setOrUnset("LC_ALL", locale.lcAll);
    setOrUnset("LC_CTYPE", locale.lcCtype);
    setOrUnset("LANG", locale.lang);
}

// Detection codes of a sequence of strings, seen by one fresh process.
// Returns an empty vector when the child did not finish cleanly.
inline std::vector<int> detectInFreshProcess(const Locale &locale,
                                             const std::vector<Bytes> &strings) {
    const ChildOutcome child = runInChild([&](std::string &out) {
        applyLocale(locale);
        for (const Bytes &b : strings) {
            const auto s = terminated(b);
            out.push_back(static_cast<char>(zel::detail::DetectKanjiCode(s.get())));
        }
    });
    if (!child.exitedCleanly)
        return {};
    return std::vector<int>(child.output.begin(), child.output.end());
}

inline int detectFresh(const Bytes &b, const Locale &locale = {}) {
    const std::vector<int> codes = detectInFreshProcess(locale, {b});
    return codes.size() == 1 ? codes[0] : -100;
}

// What one any2eucjp call did.
struct Call {
    int result = -100;
    Bytes dest;                      // all destSize bytes of the destination
    std::vector<std::string> debugs; // texts passed to the debug hook
    std::vector<std::string> errors; // texts passed to the error hook
};

struct Input {
    Bytes src;
    unsigned destSize = zel::detail::KANJI_BUFFER_SIZE;
};

// Filler of destinations, to see which bytes a call wrote.
inline constexpr unsigned char destFill = 0x5A;

inline std::vector<std::string> &recordedReports() {
    static std::vector<std::string> reports;
    return reports;
}

inline void recordReport(zel::detail::KanjiReport kind, const char *text) {
    recordedReports().push_back((kind == zel::detail::KanjiReport::error ? "e" : "d") +
                                toHex(Bytes(text, text + std::strlen(text))));
}

// Runs the calls in order in one fresh process; source and destination are
// exactly sized heap blocks. Returns fewer calls than inputs when the child
// did not finish cleanly.
inline std::vector<Call> convertInFreshProcess(const Locale &locale,
                                               const std::vector<Input> &inputs) {
    const ChildOutcome child = runInChild([&](std::string &out) {
        applyLocale(locale);
        zel::detail::kanjiReportHook = recordReport;
        for (const Input &in : inputs) {
            recordedReports().clear();
            const auto src = terminated(in.src);
            std::unique_ptr<unsigned char[]> dest(new unsigned char[in.destSize]);
            std::memset(dest.get(), destFill, in.destSize);
            const int result = any2eucjp(dest.get(), src.get(), in.destSize);
            out += "R" + std::to_string(result) + "\n";
            out += "D" + toHex(Bytes(dest.get(), dest.get() + in.destSize)) + "\n";
            for (const std::string &r : recordedReports())
                out += r + "\n";
            out += "E\n";
        }
    });
    std::vector<Call> calls;
    if (!child.exitedCleanly)
        return calls;
    Call call;
    std::size_t pos = 0;
    while (pos < child.output.size()) {
        const std::size_t end = child.output.find('\n', pos);
        const std::string line = child.output.substr(pos, end - pos);
        pos = end + 1;
        switch (line[0]) {
        case 'R': call.result = std::stoi(line.substr(1)); break;
        case 'D': call.dest = hexBytes(line.substr(1)); break;
        case 'd': {
            const Bytes t = hexBytes(line.substr(1));
            call.debugs.emplace_back(t.begin(), t.end());
            break;
        }
        case 'e': {
            const Bytes t = hexBytes(line.substr(1));
            call.errors.emplace_back(t.begin(), t.end());
            break;
        }
        default:
            calls.push_back(call);
            call = Call{};
        }
    }
    return calls;
}

inline Call convertFresh(const Bytes &src, const Locale &locale = {},
                         unsigned destSize = zel::detail::KANJI_BUFFER_SIZE) {
    const std::vector<Call> calls = convertInFreshProcess(locale, {{src, destSize}});
    return calls.size() == 1 ? calls[0] : Call{};
}

// The text in a destination: its bytes up to the first NUL; the whole block
// when there is none.
inline Bytes textOf(const Bytes &dest) {
    Bytes b;
    for (unsigned char c : dest) {
        if (c == '\0')
            break;
        b.push_back(c);
    }
    return b;
}

} // namespace zeltest

#endif // ZEL_TEST_KANJI_SUPPORT_H
