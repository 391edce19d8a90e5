// Detection of the Japanese encoding of a string. The detector keeps its
// verdict for the whole process, so every case runs in a fresh child.
#include <gtest/gtest.h>

#include "kanji_support.h"

using namespace zeltest;
using namespace zel::detail;

namespace {

constexpr int ESC = 0x1B;

struct DetectCase {
    const char *name;
    Bytes text;
    int expected;
};

void expectDetections(const std::vector<DetectCase> &cases, const Locale &locale = {}) {
    for (const DetectCase &c : cases)
        EXPECT_EQ(detectFresh(c.text, locale), c.expected) << c.name;
}

} // namespace

TEST(KanjiDetect, EscapeSequences) {
    expectDetections({
        {"empty", {}, KANJI_ASCII},
        {"abc", bytes({'a', 'b', 'c'}), KANJI_ASCII},
        {"new JIS", bytes({ESC, '$', 'B', 0x24, 0x22, ESC, '(', 'B'}), KANJI_NEW_JIS},
        {"new JIS after text", bytes({'x', ESC, '$', 'B'}), KANJI_NEW_JIS},
        {"old JIS", bytes({ESC, '$', '@', 0x30, 0x21}), KANJI_OLD_JIS},
        {"JIS kana", bytes({ESC, '(', 'I', 0x31}), KANJI_JIS_KANA},
        {"NEC", bytes({ESC, 'K', 0x30}), KANJI_NEC_JIS},
        {"ESC ( B", bytes({ESC, '(', 'B', 'a'}), KANJI_ASCII},
        {"ESC ( J", bytes({ESC, '(', 'J', 'a'}), KANJI_ASCII},
        {"ESC $ A", bytes({ESC, '$', 'A', 'a'}), KANJI_ASCII},
        {"ESC x", bytes({ESC, 'x', 'B'}), KANJI_ASCII},
        // An ESC that starts nothing does not hide the next escape.
        {"ESC ( B then ESC $ @", bytes({ESC, '(', 'B', ESC, '$', '@'}), KANJI_OLD_JIS},
        // The byte after ESC $ is the one examined, not a later one.
        {"ESC $ x B", bytes({ESC, '$', 'x', 'B'}), KANJI_ASCII},
    });
}

TEST(KanjiDetect, DecisiveBytes) {
    const std::vector<DetectCase> cases = {
        {"SJIS lead 82", bytes({0x82, 0xA0}), KANJI_SJIS},
        {"SJIS lead 81 alone", bytes({0x81}), KANJI_SJIS},
        {"SJIS lead 9F", bytes({0x9F, 0x40}), KANJI_SJIS},
        {"SJIS lead 8D", bytes({0x8D, 0x41}), KANJI_SJIS},
        {"SJIS lead 8F", bytes({0x8F, 0x41}), KANJI_SJIS},
        {"EUC A4 F0", bytes({0xA4, 0xF0}), KANJI_EUC},
        {"EUC F5 alone", bytes({0xF5}), KANJI_EUC},
        {"EUC FE", bytes({0xFE, 0xA1}), KANJI_EUC},
        {"half-width then NUL", bytes({'a', 0xB1}), KANJI_SJIS},
        {"half-width then ASCII", bytes({0xB1, 'x'}), KANJI_SJIS},
        {"half-width then 9F", bytes({0xB1, 0x9F}), KANJI_SJIS},
        {"half-width then A0", bytes({0xB1, 0xA0}), KANJI_ASCII},
        {"half-width then FF", bytes({0xB1, 0xFF}), KANJI_ASCII},
        {"SS2 then 40", bytes({0x8E, 0x40}), KANJI_SJIS},
        {"SS2 then A0", bytes({0x8E, 0xA0}), KANJI_SJIS},
        {"SS2 then FC", bytes({0x8E, 0xFC}), KANJI_SJIS},
        {"SS2 then FD", bytes({0x8E, 0xFD}), KANJI_ASCII},
        {"SS2 then 7F", bytes({0x8E, 0x7F}), KANJI_ASCII},
        {"SS2 then space", bytes({0x8E, ' '}), KANJI_ASCII},
        {"E0 then 40", bytes({0xE0, 0x40}), KANJI_SJIS},
        {"EF then A0", bytes({0xEF, 0xA0}), KANJI_SJIS},
        {"E0 then FE", bytes({0xE0, 0xFE}), KANJI_EUC},
        {"E0 then FF", bytes({0xE0, 0xFF}), KANJI_EUC},
        {"E0 then 7F", bytes({0xE0, 0x7F}), KANJI_ASCII},
        {"E0 then FD", bytes({0xE0, 0xFD}), KANJI_ASCII},
        {"E0 then 30", bytes({0xE0, 0x30}), KANJI_ASCII},
        {"80 and FF change nothing", bytes({0x80, 0xFF, 'a'}), KANJI_ASCII},
        // The first decisive byte wins; what follows is not looked at.
        {"SJIS before EUC", bytes({0x82, 0xA0, 0xA4, 0xF0}), KANJI_SJIS},
        {"EUC before SJIS", bytes({0xA4, 0xF0, 0x82, 0xA0}), KANJI_EUC},
        {"SJIS before escape", bytes({0x82, 0xA0, ESC, '$', 'B'}), KANJI_SJIS},
        // An ambiguous start leaves the scan open for a decisive byte.
        {"ambiguous then SJIS", bytes({0xA4, 0xA2, 0x82, 0xA0}), KANJI_SJIS},
        {"ambiguous then escape", bytes({0xA4, 0xA2, ESC, 'K'}), KANJI_NEC_JIS},
        {"SS2 pair then EUC", bytes({0x8E, 0xB1, 0xF1, 0xA1}), KANJI_EUC},
        {"E0 A1 then SJIS", bytes({0xE0, 0xA1, 0x90}), KANJI_SJIS},
    };
    // Decisive bytes leave nothing to the locale, which only settles
    // ambiguous text: under a Shift_JIS locale the verdicts stay.
    expectDetections(cases);
    expectDetections(cases, Locale{nullptr, nullptr, "ja_JP.SJIS"});
}

TEST(KanjiDetect, LookAhead) {
    expectDetections({
        {"letter passed, then FD", bytes({0xB0, 0xE0, 0x41, 0xFD}), KANJI_EUC},
        {"letter passed, then 88", bytes({0xB0, 0xE0, 0x41, 0x88}), KANJI_SJIS},
        {"FE decides", bytes({0xB0, 0xE5, 0xB0, 0xFE}), KANJI_EUC},
        {"runs over many bytes", bytes({0xB0, 0xEF, 0xE0, 0xA1, 0xDF, 0x40, 0x9F}), KANJI_SJIS},
        // A byte below 0x40 ends the look-ahead, and the scan goes on after it.
        {"space ends it, scan goes on", bytes({0xB0, 0xE0, ' ', 0x88}), KANJI_SJIS},
        // After the look-ahead a half-width byte is read as a lead again.
        {"3F ends it", bytes({0xB0, 0xE0, 0x3F, 0xB1, 'A'}), KANJI_SJIS},
        {"40 does not", bytes({0xB0, 0xE0, 0x40, 0xB1, 'A'}), KANJI_EUC},
        {"ended by NUL", bytes({0xB0, 0xE0, 0xE1}), KANJI_EUC},
        // The ESC that ends the look-ahead is swallowed: no JIS verdict.
        {"ESC swallowed", bytes({0xB0, 0xE0, ESC, '$', 'B'}), KANJI_EUC},
    });
    // Under a Shift_JIS locale ambiguous text turns, decided text does not.
    expectDetections({{"ESC swallowed, SJIS locale", bytes({0xB0, 0xE0, ESC, '$', 'B'}),
                       KANJI_SJIS},
                      {"FD decides, SJIS locale", bytes({0xB0, 0xE0, 0x41, 0xFD}), KANJI_EUC},
                      {"FE decides, SJIS locale", bytes({0xB0, 0xE5, 0xB0, 0xFE}), KANJI_EUC}},
                     Locale{nullptr, nullptr, "ja_JP.SJIS"});
}

TEST(KanjiDetect, LocaleSettlesAmbiguousText) {
    struct LocaleCase {
        const char *name;
        Locale locale;
        int expected;
    };
    const LocaleCase cases[] = {
        {"none set", {}, KANJI_EUC},
        {"LANG SJIS", {nullptr, nullptr, "ja_JP.SJIS"}, KANJI_SJIS},
        {"LANG mscode", {nullptr, nullptr, "ja_JP.mscode"}, KANJI_SJIS},
        {"LANG PCK", {nullptr, nullptr, "ja_JP.PCK"}, KANJI_SJIS},
        {"LC_CTYPE SJIS", {nullptr, "ja_JP.SJIS", nullptr}, KANJI_SJIS},
        {"LC_ALL PCK", {"ja_JP.PCK", nullptr, nullptr}, KANJI_SJIS},
        {"LANG eucJP", {nullptr, nullptr, "ja_JP.eucJP"}, KANJI_EUC},
        {"LANG ja", {nullptr, nullptr, "ja"}, KANJI_EUC},
        {"suffix", {nullptr, nullptr, "ja_JP.SJIS@x"}, KANJI_EUC},
        {"prefix only", {nullptr, nullptr, "ja_JP.SJI"}, KANJI_EUC},
        {"other case", {nullptr, nullptr, "ja_JP.sjis"}, KANJI_EUC},
        {"empty LC_ALL stops the search", {"", nullptr, "ja_JP.SJIS"}, KANJI_EUC},
        {"empty LC_CTYPE stops the search", {nullptr, "", "ja_JP.SJIS"}, KANJI_EUC},
        {"LC_ALL before LANG", {"C", nullptr, "ja_JP.SJIS"}, KANJI_EUC},
        {"LC_ALL before LC_CTYPE", {"ja_JP.SJIS", "C", nullptr}, KANJI_SJIS},
        {"LC_CTYPE before LANG", {nullptr, "ja_JP.mscode", "C"}, KANJI_SJIS},
        {"LC_CTYPE C before LANG", {nullptr, "C", "ja_JP.mscode"}, KANJI_EUC},
    };
    // Each rule that leaves the text open, at the edges of its ranges.
    const Bytes ambiguous[] = {bytes({0xA4, 0xA2}), bytes({0x8E, 0xB1}), bytes({0xE0, 0xA1}),
                               bytes({0xEF, 0xFC}), bytes({0xDF, 0xA1}), bytes({0x8E, 0xDF}),
                               bytes({0xA1, 0xEF})};
    for (const LocaleCase &c : cases)
        for (const Bytes &text : ambiguous)
            EXPECT_EQ(detectFresh(text, c.locale), c.expected) << c.name << " " << toHex(text);
    // A decisive byte is not overruled by the locale.
    EXPECT_EQ(detectFresh(bytes({0xA4, 0xF0}), {nullptr, nullptr, "ja_JP.SJIS"}), KANJI_EUC);
    EXPECT_EQ(detectFresh(bytes({0xA4, 0xA2, 0xF1}), {nullptr, nullptr, "ja_JP.SJIS"}), KANJI_EUC);
}

TEST(KanjiDetect, VerdictIsKeptForTheProcess) {
    // Plain ASCII leaves the detector open; the first decisive string fixes it.
    EXPECT_EQ(detectInFreshProcess({}, {{}, bytes({'a', 'b', 'c'}), bytes({0x82, 0xA0}),
                                        bytes({ESC, '$', 'B'}), bytes({0xA4, 0xF0}), {}}),
              (std::vector<int>{KANJI_ASCII, KANJI_ASCII, KANJI_SJIS, KANJI_SJIS, KANJI_SJIS,
                                KANJI_SJIS}));
    EXPECT_EQ(detectInFreshProcess({}, {bytes({ESC, '$', 'B', 0x24, 0x22}), bytes({0x82, 0xA0}),
                                        bytes({'a'})}),
              (std::vector<int>{KANJI_NEW_JIS, KANJI_NEW_JIS, KANJI_NEW_JIS}));
    EXPECT_EQ(detectInFreshProcess({}, {bytes({ESC, 'K'}), bytes({0xA4, 0xF0})}),
              (std::vector<int>{KANJI_NEC_JIS, KANJI_NEC_JIS}));
}

TEST(KanjiDetect, SettledVerdictSurvivesLocaleChanges) {
    // The child changes the environment between the calls.
    const ChildOutcome child = runInChild([](std::string &out) {
        const Bytes ambiguous = bytes({0xA4, 0xA2});
        applyLocale({nullptr, nullptr, "ja_JP.SJIS"});
        out.push_back(static_cast<char>(DetectKanjiCode(terminated(ambiguous).get())));
        applyLocale({});
        out.push_back(static_cast<char>(DetectKanjiCode(terminated(ambiguous).get())));
        out.push_back(static_cast<char>(DetectKanjiCode(terminated(bytes({0xA4, 0xF0})).get())));
    });
    ASSERT_TRUE(child.exitedCleanly);
    EXPECT_EQ(child.output, std::string({KANJI_SJIS, KANJI_SJIS, KANJI_SJIS}));

    const ChildOutcome other = runInChild([](std::string &out) {
        const Bytes ambiguous = bytes({0xA4, 0xA2});
        applyLocale({});
        out.push_back(static_cast<char>(DetectKanjiCode(terminated(ambiguous).get())));
        applyLocale({"ja_JP.SJIS", nullptr, nullptr});
        out.push_back(static_cast<char>(DetectKanjiCode(terminated(ambiguous).get())));
    });
    ASSERT_TRUE(other.exitedCleanly);
    EXPECT_EQ(other.output, std::string({KANJI_EUC, KANJI_EUC}));
}

TEST(KanjiDetect, StopsAtTheTerminator) {
    // Decisive bytes placed after the NUL must not be seen; in the sanitizer
    // build every string also sits in a block that ends at its NUL.
    const ChildOutcome child = runInChild([](std::string &out) {
        applyLocale({});
        const Bytes hidden[] = {
            bytes({ESC, 0, '$', 'B'}),    bytes({ESC, '$', 0, 'B'}),
            bytes({ESC, '(', 0, 'I'}),    bytes({0x8E, 0, 0x40}),
            bytes({0xE0, 0, 0x40}),       bytes({'a', 0, 0x82}),
            bytes({0xB0, 0xE0, 0, 0x88}), // look-ahead ends at the NUL
        };
        for (const Bytes &b : hidden) {
            std::unique_ptr<unsigned char[]> s(new unsigned char[b.size()]);
            std::memcpy(s.get(), b.data(), b.size());
            out.push_back(static_cast<char>(DetectKanjiCode(s.get())));
        }
    });
    ASSERT_TRUE(child.exitedCleanly);
    // The look-ahead case settles to EUC-JP and fixes the verdict; everything
    // before it saw plain ASCII.
    EXPECT_EQ(child.output, std::string({KANJI_ASCII, KANJI_ASCII, KANJI_ASCII, KANJI_ASCII,
                                         KANJI_ASCII, KANJI_ASCII, KANJI_EUC}));

    // Strings cut off inside every kind of sequence.
    expectDetections({
        {"ESC", bytes({ESC}), KANJI_ASCII},
        {"ESC $", bytes({ESC, '$'}), KANJI_ASCII},
        {"ESC (", bytes({ESC, '('}), KANJI_ASCII},
        {"SS2", bytes({0x8E}), KANJI_ASCII},
        {"E0", bytes({0xE0}), KANJI_ASCII},
        {"half-width lead", bytes({0xA4}), KANJI_SJIS},
        {"look-ahead", bytes({0xB0, 0xE0}), KANJI_EUC},
        {"look-ahead, long", bytes({0xB0, 0xE0, 0xE1, 0xA1, 0xEE}), KANJI_EUC},
    });
}

TEST(KanjiDetect, LongHostileStrings) {
    expectDetections({
        {"1023 SS2", repeated(0x8E, 1023), KANJI_SJIS},
        {"1023 ESC", repeated(ESC, 1023), KANJI_ASCII},
        {"1023 E0", repeated(0xE0, 1023), KANJI_EUC},
        {"1023 A0", repeated(0xA0, 1023), KANJI_ASCII},
        {"1022 B0", repeated(0xB0, 1022), KANJI_EUC},
        // The last half-width byte meets the NUL as its second byte.
        {"1023 B0", repeated(0xB0, 1023), KANJI_SJIS},
        {"B0 then 1021 E0", bytes({0xB0}) + repeated(0xE0, 1022), KANJI_EUC},
    });
}
