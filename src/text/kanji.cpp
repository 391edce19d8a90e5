// Japanese text conversion: detection of seven-bit JIS, Shift_JIS and EUC-JP
// and conversion of any of them to EUC-JP with full-width katakana.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zel.h"
#include "text/kanji.h"

namespace zel::detail {

std::atomic<KanjiReportHook> kanjiReportHook{nullptr};

} // namespace zel::detail

namespace {

using namespace zel::detail;

constexpr int ESC = 0x1B;
constexpr int SS2 = 0x8E;
constexpr int DAKUTEN = 0xDE;
constexpr int HANDAKUTEN = 0xDF;
constexpr int HANKAKU_FIRST = 0xA1;
constexpr int HANKAKU_LAST = 0xDF;

// Longest text, without its NUL, that fits a work buffer.
constexpr std::size_t maxText = KANJI_BUFFER_SIZE - 1;

constexpr const char *msgNewJis = "Kanji code is New JIS.";
constexpr const char *msgOldJis = "Kanji code is Old JIS.";
constexpr const char *msgJisKana =
    "This string includes Hankaku-Kana (jisx0201) escape sequence [ESC] + ( + I.";
constexpr const char *msgNec = "Kanji code is NEC Kanji.";
constexpr const char *msgNecRefused = "cannot convert NEC Kanji.";
constexpr const char *msgEuc = "Kanji code is EUC.";
constexpr const char *msgSjis = "Kanji code is SJIS.";
constexpr const char *msgAscii = "This is ASCII string.";
constexpr const char *msgInputTooLarge = "input string too large";
constexpr const char *msgBadDestSize =
    "invalid maximum size of destination\nit should be less than %d.";
constexpr const char *msgOverflow = "output buffer overflow";
constexpr const char *msgOverflowConvert = "output buffer overflow at do_convert()";
constexpr const char *msgOverflowZenkaku =
    "output buffer overflow at Hankaku --> Zenkaku";
constexpr const char *msgBadCode = "invalid code specification: \"%s\"";

constexpr const char *codeJis7 = "JIS7";
constexpr const char *codeJis = "jis";
constexpr const char *codeSjis = "SJIS";

// Locales whose users mean Shift_JIS when a string fits both encodings.
constexpr const char *sjisLocales[] = {"ja_JP.SJIS", "ja_JP.mscode", "ja_JP.PCK"};
constexpr const char *localeVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};

// The detector's verdict: 0 before the first call, then kept for the whole
// process once anything but plain ASCII has been seen.
std::atomic<int> whatcode{0};

// Full-width Shift_JIS lead and trail bytes of the half-width katakana
// 0xA1..0xDF, in byte order.
constexpr int hankakuTable[HANKAKU_LAST - HANKAKU_FIRST + 1][2] = {
    {0x81, 0x42}, {0x81, 0x75}, {0x81, 0x76}, {0x81, 0x41}, {0x81, 0x45},
    {0x83, 0x92}, {0x83, 0x40}, {0x83, 0x42}, {0x83, 0x44}, {0x83, 0x46},
    {0x83, 0x48}, {0x83, 0x83}, {0x83, 0x85}, {0x83, 0x87}, {0x83, 0x62},
    {0x81, 0x5B}, {0x83, 0x41}, {0x83, 0x43}, {0x83, 0x45}, {0x83, 0x47},
    {0x83, 0x49}, {0x83, 0x4A}, {0x83, 0x4C}, {0x83, 0x4E}, {0x83, 0x50},
    {0x83, 0x52}, {0x83, 0x54}, {0x83, 0x56}, {0x83, 0x58}, {0x83, 0x5A},
    {0x83, 0x5C}, {0x83, 0x5E}, {0x83, 0x60}, {0x83, 0x63}, {0x83, 0x65},
    {0x83, 0x67}, {0x83, 0x69}, {0x83, 0x6A}, {0x83, 0x6B}, {0x83, 0x6C},
    {0x83, 0x6D}, {0x83, 0x6E}, {0x83, 0x71}, {0x83, 0x74}, {0x83, 0x77},
    {0x83, 0x7A}, {0x83, 0x7D}, {0x83, 0x7E}, {0x83, 0x80}, {0x83, 0x81},
    {0x83, 0x82}, {0x83, 0x84}, {0x83, 0x86}, {0x83, 0x88}, {0x83, 0x89},
    {0x83, 0x8A}, {0x83, 0x8B}, {0x83, 0x8C}, {0x83, 0x8D}, {0x83, 0x8F},
    {0x83, 0x93}, {0x81, 0x4A}, {0x81, 0x4B},
};

constexpr bool inRange(int c, int lo, int hi) { return c >= lo && c <= hi; }

constexpr bool isHankaku(int c) { return inRange(c, HANKAKU_FIRST, HANKAKU_LAST); }

// Bytes that lead a two-byte character in Shift_JIS but never in EUC-JP.
constexpr bool isSjisOnlyLead(int c) {
    return inRange(c, 0x81, 0x8D) || inRange(c, 0x8F, 0x9F);
}

void report(KanjiReport kind, const char *format, std::va_list args) {
    const KanjiReportHook hook = kanjiReportHook.load(std::memory_order_acquire);
    if (hook == nullptr)
        return;
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    hook(kind, text);
}

// The converter's two reporting hooks: silent unless a test listens.
__attribute__((format(printf, 1, 2))) void debug(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    report(KanjiReport::debug, format, args);
    va_end(args);
}

__attribute__((format(printf, 1, 2))) void error(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    report(KanjiReport::error, format, args);
    va_end(args);
}

// Length of s, counting no further than limit bytes.
std::size_t boundedLength(const unsigned char *s, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && s[n] != '\0')
        n++;
    return n;
}

// Copies the text of from, cut to the longest text that fits toSize bytes,
// with its NUL. Nothing is written when toSize is 0.
void copyText(unsigned char *to, std::size_t toSize, const unsigned char *from) {
    if (toSize == 0)
        return;
    const std::size_t n = boundedLength(from, toSize - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Appends to a work buffer, refusing anything beyond its last text byte.
struct BufferWriter {
    unsigned char *to;
    std::size_t length = 0;
    bool overflow = false;

    void put(int byte) {
        if (length >= maxText)
            overflow = true;
        else
            to[length++] = static_cast<unsigned char>(byte);
    }
    void finish() { to[length] = '\0'; }
};

int settleByLocale() {
    const char *value = nullptr;
    for (const char *name : localeVariables) {
        value = std::getenv(name);
        if (value != nullptr)
            break;
    }
    if (value != nullptr)
        for (const char *locale : sjisLocales)
            if (std::strcmp(value, locale) == 0)
                return KANJI_SJIS;
    return KANJI_EUC;
}

void jisToEuc(BufferWriter &out, const unsigned char *from) {
    bool twoByte = false;
    bool kana = false;
    std::size_t i = 0;
    for (;;) {
        const int b = from[i++];
        if (b == '\0')
            return;
        if (b == ESC) {
            const int d = from[i++];
            if (d == '\0')
                return;
            if (d == '$' || d == '(') {
                // The final byte selects the set; a sequence cut short by the
                // end of the text ends the conversion.
                const int e = from[i++];
                if (e == '\0')
                    return;
                twoByte = d == '$';
                kana = d == '(' && e == 'I';
            }
            continue;
        }
        if (twoByte) {
            out.put(b + 0x80);
        } else if (kana) {
            out.put(SS2);
            out.put(b + 0x80);
        } else {
            out.put(b);
        }
    }
}

void sjisToEuc(BufferWriter &out, const unsigned char *from) {
    std::size_t i = 0;
    for (;;) {
        int b = from[i++];
        if (b == '\0')
            return;
        if (b <= 0x7E) {
            out.put(b);
        } else if (isHankaku(b)) {
            out.put(SS2);
            out.put(b);
        } else {
            int t = from[i++];
            // A lead byte without its trail byte is dropped.
            if (t == '\0')
                return;
            SJIStoJIS(b, t);
            out.put(b + 0x80);
            out.put(t + 0x80);
        }
    }
}

// Second pass: every SS2 pair of a half-width katakana, with the SS2 pair of
// a voicing mark that follows it, becomes one full-width EUC-JP character.
// An SS2 not followed by a half-width byte is malformed and copied as it is.
void hankakuToZenkaku(unsigned char *to, const unsigned char *from) {
    BufferWriter out{to};
    std::size_t i = 0;
    for (;;) {
        const int b = from[i];
        if (b == '\0')
            break;
        if (b != SS2 || !isHankaku(from[i + 1])) {
            out.put(b);
            i++;
            continue;
        }
        int kana = from[i + 1];
        int mark = 0;
        if (from[i + 2] == SS2 &&
            (from[i + 3] == DAKUTEN || from[i + 3] == HANDAKUTEN)) {
            mark = from[i + 3];
            i += 4;
        } else {
            i += 2;
        }
        han2zen(kana, mark);
        SJIStoJIS(kana, mark);
        out.put(kana + 0x80);
        out.put(mark + 0x80);
    }
    if (out.overflow) {
        error("%s", msgOverflowZenkaku);
        copyText(to, KANJI_BUFFER_SIZE, from);
        return;
    }
    out.finish();
}

} // namespace

namespace zel::detail {

int DetectKanjiCode(const unsigned char *str) {
    int code = whatcode.load(std::memory_order_acquire);
    if (code != 0 && code != KANJI_ASCII)
        return code; // fixed for the process: the string is not looked at
    code = KANJI_ASCII;
    std::size_t i = 0;
    // The last byte read; every rule reads a further byte only after a
    // non-NUL one, so the scan never passes the terminator.
    int c = -1;
    while ((code == KANJI_ASCII || code == KANJI_EUC_OR_SJIS) && c != '\0') {
        c = str[i++];
        if (c == '\0')
            break;
        if (c == ESC) {
            c = str[i++];
            if (c == '$') {
                c = str[i++];
                if (c == 'B')
                    code = KANJI_NEW_JIS;
                else if (c == '@')
                    code = KANJI_OLD_JIS;
            } else if (c == '(') {
                c = str[i++];
                if (c == 'I')
                    code = KANJI_JIS_KANA;
            } else if (c == 'K') {
                code = KANJI_NEC_JIS;
            }
        } else if (isSjisOnlyLead(c)) {
            code = KANJI_SJIS;
        } else if (c == SS2) {
            c = str[i++];
            if (inRange(c, 0x40, 0x7E) || inRange(c, 0x80, 0xA0) || inRange(c, 0xE0, 0xFC))
                code = KANJI_SJIS;
            else if (isHankaku(c))
                code = KANJI_EUC_OR_SJIS;
        } else if (isHankaku(c)) {
            c = str[i++];
            if (inRange(c, 0xF0, 0xFE)) {
                code = KANJI_EUC;
            } else if (isHankaku(c)) {
                code = KANJI_EUC_OR_SJIS;
            } else if (inRange(c, 0xE0, 0xEF)) {
                // Both readings still fit: look further along the string
                // until a byte one encoding lacks, or a byte below 0x40 (the
                // latter is consumed unseen, even an ESC).
                code = KANJI_EUC_OR_SJIS;
                while (c > 0x3F) {
                    if (isSjisOnlyLead(c)) {
                        code = KANJI_SJIS;
                        break;
                    }
                    if (c == 0xFD || c == 0xFE) {
                        code = KANJI_EUC;
                        break;
                    }
                    c = str[i++];
                }
            } else if (c <= 0x9F) {
                code = KANJI_SJIS;
            }
        } else if (inRange(c, 0xF0, 0xFE)) {
            code = KANJI_EUC;
        } else if (inRange(c, 0xE0, 0xEF)) {
            c = str[i++];
            if (inRange(c, 0x40, 0x7E) || inRange(c, 0x80, 0xA0))
                code = KANJI_SJIS;
            else if (c == 0xFE || c == 0xFF)
                code = KANJI_EUC;
            else if (inRange(c, 0xA1, 0xFC))
                code = KANJI_EUC_OR_SJIS;
        }
    }
    if (code == KANJI_EUC_OR_SJIS)
        code = settleByLocale();
    // Threads detecting at the same moment may reach different verdicts: the
    // first one stored holds for everybody, as if the strings had come one
    // after the other.
    // Plain ASCII seen again writes nothing, so that threads converting
    // such text do not contend for the verdict.
    int stored = whatcode.load(std::memory_order_acquire);
    while ((stored == 0 || stored == KANJI_ASCII) && stored != code) {
        if (whatcode.compare_exchange_weak(stored, code, std::memory_order_acq_rel))
            return code;
    }
    return stored == KANJI_ASCII ? code : stored;
}

void SJIStoJIS(int &first, int &second) {
    const int s1 = first & 0xFF;
    const int s2 = second & 0xFF;
    const int adjust = s2 < 0x9F ? 1 : 0;
    const int rowOffset = s1 < 0xA0 ? 0x70 : 0xB0;
    const int cellOffset = adjust == 0 ? 0x7E : (s2 <= 0x7F ? 0x1F : 0x20);
    first = 2 * (s1 - rowOffset) - adjust;
    second = s2 - cellOffset;
}

void han2zen(int &kana, int &mark) {
    if (!isHankaku(kana)) {
        // No entry: leave the pair as it came rather than read past the table.
        return;
    }
    int lead = hankakuTable[kana - HANKAKU_FIRST][0];
    int trail = hankakuTable[kana - HANKAKU_FIRST][1];
    const bool voiceable = inRange(kana, 0xB6, 0xC4) || inRange(kana, 0xCA, 0xCE);
    if (mark == DAKUTEN && voiceable)
        trail += 1;
    else if (mark == HANDAKUTEN && inRange(kana, 0xCA, 0xCE))
        trail += 2;
    kana = lead;
    mark = trail;
}

void do_convert(unsigned char *to, const unsigned char *from, const char *code) {
    BufferWriter out{to};
    if (std::strcmp(code, codeJis7) == 0 || std::strcmp(code, codeJis) == 0) {
        jisToEuc(out, from);
    } else if (std::strcmp(code, codeSjis) == 0) {
        sjisToEuc(out, from);
    } else {
        error(msgBadCode, code);
        return;
    }
    if (out.overflow) {
        error("%s", msgOverflowConvert);
        copyText(to, KANJI_BUFFER_SIZE, from);
        return;
    }
    out.finish();
}

int do_check_and_conv(unsigned char *to, const unsigned char *from) {
    // The first pass's work buffer, one per call.
    unsigned char tmp[KANJI_BUFFER_SIZE];
    int result = 1;
    switch (DetectKanjiCode(from)) {
    case KANJI_NEW_JIS:
        debug("%s", msgNewJis);
        do_convert(tmp, from, codeJis7);
        break;
    case KANJI_OLD_JIS:
        debug("%s", msgOldJis);
        do_convert(tmp, from, codeJis);
        break;
    case KANJI_JIS_KANA:
        debug("%s", msgJisKana);
        do_convert(tmp, from, codeJis7);
        break;
    case KANJI_NEC_JIS:
        debug("%s", msgNec);
        error("%s", msgNecRefused);
        copyText(tmp, KANJI_BUFFER_SIZE, from);
        result = 0;
        break;
    case KANJI_EUC:
        debug("%s", msgEuc);
        copyText(tmp, KANJI_BUFFER_SIZE, from);
        break;
    case KANJI_SJIS:
        debug("%s", msgSjis);
        do_convert(tmp, from, codeSjis);
        break;
    default:
        debug("%s", msgAscii);
        copyText(tmp, KANJI_BUFFER_SIZE, from);
        result = 0;
        break;
    }
    if (result == 0)
        copyText(to, KANJI_BUFFER_SIZE, tmp);
    else
        hankakuToZenkaku(to, tmp);
    return result;
}

} // namespace zel::detail

extern "C" int any2eucjp(unsigned char *dest, const unsigned char *src,
                         unsigned int destSize) {
    if (dest == nullptr || src == nullptr)
        return -1;
    // Counting stops at the buffer size, so a huge input is refused without
    // being read to its end.
    const std::size_t srcLength = boundedLength(src, KANJI_BUFFER_SIZE);
    if (srcLength > maxText) {
        error("%s", msgInputTooLarge);
        return -1;
    }
    if (destSize > KANJI_BUFFER_SIZE) {
        error(msgBadDestSize, static_cast<int>(KANJI_BUFFER_SIZE));
        return -1;
    }
    unsigned char tmp_dest[KANJI_BUFFER_SIZE];
    const int result = do_check_and_conv(tmp_dest, src);
    const std::size_t length = boundedLength(tmp_dest, maxText);
    if (length < destSize) {
        std::memcpy(dest, tmp_dest, length + 1);
        return result;
    }
    // Too long for the caller: hand back the input, cut to fit if it must be.
    error("%s", msgOverflow);
    copyText(dest, destSize, src);
    return -1;
}
