// Conversion of JIS, Shift_JIS and EUC-JP text to EUC-JP. Expected bytes
// come from Python's codecs (shift_jis, euc_jp, iso2022_jp) and NFKC for
// the half-width katakana. The detector keeps its verdict for the process,
// so conversions run in fresh children.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "kanji_support.h"

using namespace zeltest;
using namespace zel::detail;

namespace {

constexpr int ESC = 0x1B;
constexpr int SS2 = 0x8E;

// These texts are compared exactly with what the report hook delivers, so rewording a message in
// the converter means changing it here too.
const std::string msgSjis = "Kanji code is SJIS.";
const std::string msgEuc = "Kanji code is EUC.";
const std::string msgAscii = "This is ASCII string.";
const std::string msgOverflow = "output buffer overflow";
// Reported when the first pass runs out of room, in which case the call still returns 1. The
// shorter message above belongs to a destination that is too small, where the call returns -1.
const std::string msgOverflowConvert = "output buffer overflow at do_convert()";

// A result of 1 means the text was treated as Japanese, even if its bytes stay the same; 0 means
// it was handed back as it was, which covers ASCII and NEC input.
struct ConvertCase {
    const char *name;
    Bytes src;
    Bytes expected; // the text in dest
    int result;
};

// The locale applies to every case in the list, so cases that need another locale go in a separate
// call. Comparing hex strings makes a mismatch readable in the failure output.
void expectConversions(const std::vector<ConvertCase> &cases, const Locale &locale = {}) {
    for (const ConvertCase &c : cases) {
        const Call call = convertFresh(c.src, locale);
        EXPECT_EQ(call.result, c.result) << c.name;
        EXPECT_EQ(toHex(textOf(call.dest)), toHex(c.expected)) << c.name;
    }
}

// Full-width Shift_JIS pairs of the half-width katakana 0xA1..0xDF alone,
// with a dakuten and with a handakuten (Python: NFKC, then shift_jis).
constexpr int fullWidthPlain[63] = {
        0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346,
        0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347,
        0x8349, 0x834A, 0x834C, 0x834E, 0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A,
        0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,
        0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E, 0x8380, 0x8381,
        0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F,
        0x8393, 0x814A, 0x814B
};
// Indexed by byte minus 0xA1, like the other two tables. Twenty entries differ from the plain
// table: 0xB6 to 0xC4 and 0xCA to 0xCE. For 0xB6, index 21, 0x834A becomes 0x834B. The rest repeat
// the plain value, because a mark that does not fit the kana is dropped.
constexpr int fullWidthDakuten[63] = {
        0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346,
        0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347,
        0x8349, 0x834B, 0x834D, 0x834F, 0x8351, 0x8353, 0x8355, 0x8357, 0x8359, 0x835B,
        0x835D, 0x835F, 0x8361, 0x8364, 0x8366, 0x8368, 0x8369, 0x836A, 0x836B, 0x836C,
        0x836D, 0x836F, 0x8372, 0x8375, 0x8378, 0x837B, 0x837D, 0x837E, 0x8380, 0x8381,
        0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F,
        0x8393, 0x814A, 0x814B
};
// Only 0xCA to 0xCE, indexes 41 to 45, differ from the plain table; 0xCA goes from 0x836E to
// 0x8370.
constexpr int fullWidthHandakuten[63] = {
        0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346,
        0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347,
        0x8349, 0x834A, 0x834C, 0x834E, 0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A,
        0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,
        0x836D, 0x8370, 0x8373, 0x8376, 0x8379, 0x837C, 0x837D, 0x837E, 0x8380, 0x8381,
        0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F,
        0x8393, 0x814A, 0x814B
};

} // namespace

TEST(KanjiConvert, Encodings) {
    // Most Shift_JIS cases start with 0x82 0xA0 because half-width bytes alone can be ambiguous:
    // 0xB6 0xDE by itself is read as EUC and stays unchanged. In the "SJIS pa" case, 0xCA 0xDF
    // becomes the full-width pair 0x83 0x70, then row 0x25 and cell 0x51, and with the high bits
    // set 0xA5 0xD1. JIS two-byte mode sets the high bit on a line feed as well, which is why 0x0A
    // comes out as 0x8A.
    expectConversions({
        {"ASCII", bytes({'a', 'b', 'c'}), bytes({'a', 'b', 'c'}), 0},
        {"empty", {}, {}, 0},
        {"SJIS hiragana", bytes({0x82, 0xA0}), bytes({0xA4, 0xA2}), 1},
        {"SJIS mixed", bytes({0x82, 0xA0, 'a', 0x88, 0x9F, 0xEA, 0xA4}),
         bytes({0xA4, 0xA2, 'a', 0xB0, 0xA1, 0xF4, 0xA6}), 1},
        {"SJIS half-width a", bytes({0x82, 0xA0, 0xB1}), bytes({0xA4, 0xA2, 0xA5, 0xA2}), 1},
        {"SJIS ga", bytes({0x82, 0xA0, 0xB6, 0xDE}), bytes({0xA4, 0xA2, 0xA5, 0xAC}), 1},
        {"SJIS pa", bytes({0x82, 0xA0, 0xCA, 0xDF}), bytes({0xA4, 0xA2, 0xA5, 0xD1}), 1},
        {"SJIS a, mark dropped", bytes({0x82, 0xA0, 0xB1, 0xDE}), bytes({0xA4, 0xA2, 0xA5, 0xA2}), 1},
        {"SJIS u, mark dropped", bytes({0x82, 0xA0, 0xB3, 0xDE}), bytes({0xA4, 0xA2, 0xA5, 0xA6}), 1},
        {"SJIS ka, handakuten dropped", bytes({0x82, 0xA0, 0xB6, 0xDF}),
         bytes({0xA4, 0xA2, 0xA5, 0xAB}), 1},
        {"SJIS lone dakuten", bytes({0x82, 0xA0, 0xDE}), bytes({0xA4, 0xA2, 0xA1, 0xAB}), 1},
        // Pairs outside JIS X 0208 go through the same arithmetic.
        {"SJIS lead 7F", bytes({0x82, 0xA0, 0x7F, 0x41}), bytes({0xA4, 0xA2, 0x9D, 0xA2}), 1},
        {"ambiguous, taken as EUC", bytes({0xB6, 0xDE}), bytes({0xB6, 0xDE}), 1},
        {"JIS", bytes({ESC, '$', 'B', 0x24, 0x22, ESC, '(', 'B', 'x'}),
         bytes({0xA4, 0xA2, 'x'}), 1},
        {"JIS line feed in two-byte mode", bytes({ESC, '$', 'B', 0x24, 0x22, '\n', ESC, '(', 'B'}),
         bytes({0xA4, 0xA2, 0x8A}), 1},
        {"old JIS", bytes({ESC, '$', '@', 0x30, 0x21, ESC, '(', 'J', 'y'}),
         bytes({0xB0, 0xA1, 'y'}), 1},
        {"JIS kana", bytes({ESC, '(', 'I', 0x31, ESC, '(', 'B'}), bytes({0xA5, 0xA2}), 1},
        {"JIS kana with mark", bytes({ESC, '(', 'I', 0x36, 0x5E, 0x4A, 0x5F, ESC, '(', 'B', 'z'}),
         bytes({0xA5, 0xAC, 0xA5, 0xD1, 'z'}), 1},
        {"JIS kana then two-byte", bytes({ESC, '(', 'I', 0x31, ESC, '$', 'B', 0x24, 0x22}),
         bytes({0xA5, 0xA2, 0xA4, 0xA2}), 1},
        // An unknown escape is skipped and keeps the mode.
        {"JIS unknown escape", bytes({ESC, '$', 'B', 0x24, 0x22, ESC, 'x', 0x24, 0x22}),
         bytes({0xA4, 0xA2, 0xA4, 0xA2}), 1},
        {"EUC", bytes({0xA4, 0xF0, SS2, 0xB1, 'z'}), bytes({0xA4, 0xF0, 0xA5, 0xA2, 'z'}), 1},
        {"EUC voiced pair", bytes({0xA4, 0xF0, SS2, 0xCA, SS2, 0xDF, SS2, 0xCA, SS2, 0xDE}),
         bytes({0xA4, 0xF0, 0xA5, 0xD1, 0xA5, 0xD0}), 1},
        // A mark byte only counts behind its own SS2: here 0xDE is the
        // second byte of a hiragana (half-width ka, then ma).
        {"EUC kana before a kanji pair", bytes({0xA4, 0xF0, SS2, 0xB6, 0xA4, 0xDE}),
         bytes({0xA4, 0xF0, 0xA5, 0xAB, 0xA4, 0xDE}), 1},
        {"NEC", bytes({ESC, 'K', 0x30, 0x21, 0xB1}), bytes({ESC, 'K', 0x30, 0x21, 0xB1}), 0},
    });
    // The same two bytes as in the ambiguous case above, but here the locale tips the verdict to
    // Shift_JIS, so they are read as a half-width ka with its dakuten and merge into one
    // full-width ga.
    expectConversions({{"ambiguous, SJIS locale", bytes({0xB6, 0xDE}), bytes({0xA5, 0xAC}), 1}},
                      Locale{nullptr, nullptr, "ja_JP.SJIS"});
}

TEST(KanjiConvert, EveryHalfWidthKatakana) {
    // 0x82 0xA0 fixes Shift_JIS; then each half-width byte alone (an 'x'
    // before each voicing mark keeps it from being taken as a mark), each
    // with a dakuten and each with a handakuten.
    const Bytes src = hexBytes(
        "82A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBFC0C1C2C3C4C5C6"
        "C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDD78DE78DFA1DEA2DEA3DEA4DEA5DEA6DEA7"
        "DEA8DEA9DEAADEABDEACDEADDEAEDEAFDEB0DEB1DEB2DEB3DEB4DEB5DEB6DEB7DEB8DEB9DEBADEBB"
        "DEBCDEBDDEBEDEBFDEC0DEC1DEC2DEC3DEC4DEC5DEC6DEC7DEC8DEC9DECADECBDECCDECDDECEDECF"
        "DED0DED1DED2DED3DED4DED5DED6DED7DED8DED9DEDADEDBDEDCDEDDDEDEDEDFDEA1DFA2DFA3DFA4"
        "DFA5DFA6DFA7DFA8DFA9DFAADFABDFACDFADDFAEDFAFDFB0DFB1DFB2DFB3DFB4DFB5DFB6DFB7DFB8"
        "DFB9DFBADFBBDFBCDFBDDFBEDFBFDFC0DFC1DFC2DFC3DFC4DFC5DFC6DFC7DFC8DFC9DFCADFCBDFCC"
        "DFCDDFCEDFCFDFD0DFD1DFD2DFD3DFD4DFD5DFD6DFD7DFD8DFD9DFDADFDBDFDCDFDDDFDEDFDFDF");
    // A kana followed by a mark yields one pair even when it has no voiced form, so 0xB3 0xDE
    // gives just 0xA5 0xA6. The 319 source bytes become 382, well inside the 1023-byte limit, so
    // no overflow path is involved.
    const Bytes expected = hexBytes(
        "A4A2A1A3A1D6A1D7A1A2A1A6A5F2A5A1A5A3A5A5A5A7A5A9A5E3A5E5A5E7A5C3A1BCA5A2A5A4A5A6"
        "A5A8A5AAA5ABA5ADA5AFA5B1A5B3A5B5A5B7A5B9A5BBA5BDA5BFA5C1A5C4A5C6A5C8A5CAA5CBA5CC"
        "A5CDA5CEA5CFA5D2A5D5A5D8A5DBA5DEA5DFA5E0A5E1A5E2A5E4A5E6A5E8A5E9A5EAA5EBA5ECA5ED"
        "A5EFA5F378A1AB78A1ACA1A3A1D6A1D7A1A2A1A6A5F2A5A1A5A3A5A5A5A7A5A9A5E3A5E5A5E7A5C3"
        "A1BCA5A2A5A4A5A6A5A8A5AAA5ACA5AEA5B0A5B2A5B4A5B6A5B8A5BAA5BCA5BEA5C0A5C2A5C5A5C7"
        "A5C9A5CAA5CBA5CCA5CDA5CEA5D0A5D3A5D6A5D9A5DCA5DEA5DFA5E0A5E1A5E2A5E4A5E6A5E8A5E9"
        "A5EAA5EBA5ECA5EDA5EFA5F3A1ABA1ACA1A3A1D6A1D7A1A2A1A6A5F2A5A1A5A3A5A5A5A7A5A9A5E3"
        "A5E5A5E7A5C3A1BCA5A2A5A4A5A6A5A8A5AAA5ABA5ADA5AFA5B1A5B3A5B5A5B7A5B9A5BBA5BDA5BF"
        "A5C1A5C4A5C6A5C8A5CAA5CBA5CCA5CDA5CEA5D1A5D4A5D7A5DAA5DDA5DEA5DFA5E0A5E1A5E2A5E4"
        "A5E6A5E8A5E9A5EAA5EBA5ECA5EDA5EFA5F3A1ABA1AC");
    const Call call = convertFresh(src);
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(toHex(textOf(call.dest)), toHex(expected));
}

TEST(KanjiConvert, HalfWidthTable) {
    const int *const expectedByMark[] = {fullWidthPlain, fullWidthDakuten, fullWidthHandakuten};
    const int marks[] = {0, 0xDE, 0xDF};
    for (int m = 0; m < 3; m++) {
        for (int k = 0xA1; k <= 0xDF; k++) {
            // han2zen overwrites both arguments with the two bytes of the full-width pair, so each
            // round needs fresh copies. A mark of 0 stands for none. Kana 0xB6 with mark 0xDE
            // comes back as 0x83 and 0x4B, which the check joins to 0x834B.
            int kana = k;
            int mark = marks[m];
            han2zen(kana, mark);
            EXPECT_EQ(kana << 8 | mark, expectedByMark[m][k - 0xA1])
                << std::hex << "kana " << k << " mark " << marks[m];
        }
    }
}

TEST(KanjiConvert, SjisToJis) {
    // Every JIS X 0208 row and cell, through the usual JIS to Shift_JIS
    // mapping, comes back.
    for (int row = 0x21; row <= 0x7E; row++) {
        for (int cell = 0x21; cell <= 0x7E; cell++) {
            // Two JIS rows share one lead byte. Rows above 0x5E take the higher offset so that
            // leads jump from 0x9F to 0xE0, over the half-width katakana range. Row 0x24 gives
            // 0x25 / 2 + 0x70 = 0x82.
            const int lead = (row + 1) / 2 + (row <= 0x5E ? 0x70 : 0xB0);
            // Odd rows use the lower trail range and must step over 0x7F: cell 0x5F maps to 0x7E,
            // cell 0x60 to 0x80. Even rows start at 0x9F, so cell 0x22 maps to 0xA0.
            const int trail = row % 2 == 1 ? cell + (cell >= 0x60 ? 0x20 : 0x1F) : cell + 0x7E;
            int first = lead;
            int second = trail;
            SJIStoJIS(first, second);
            ASSERT_EQ(first, row) << std::hex << lead << " " << trail;
            ASSERT_EQ(second, cell) << std::hex << lead << " " << trail;
        }
    }
    // Pairs checked against Python's shift_jis and euc_jp codecs.
    const int pairs[][4] = {
        {0x82, 0xA0, 0x24, 0x22}, {0x88, 0x9F, 0x30, 0x21}, {0xEA, 0xA4, 0x74, 0x26},
        {0x81, 0x5B, 0x21, 0x3C}, {0x83, 0x94, 0x25, 0x74}, {0x81, 0x40, 0x21, 0x21},
        // Invalid pairs go through the same arithmetic unchecked: a trail
        // 0x7F takes the low cell offset, a lead 0xA0 the high row offset.
        {0x81, 0x7F, 0x21, 0x60}, {0xA0, 0x40, -33, 0x21}, {0xFF, 0xFF, 0x9E, 0x81},
    };
    // The expected -33 shows that results are not cut down to a byte: for lead 0xA0 the row is
    // (0xA0 - 0xB0) * 2 - 1. Callers that pass an invalid lead can therefore get a negative row.
    for (const auto &p : pairs) {
        int first = p[0];
        int second = p[1];
        SJIStoJIS(first, second);
        EXPECT_EQ(first, p[2]);
        EXPECT_EQ(second, p[3]);
    }
    // Only the low eight bits of each variable count.
    int first = 0x182;
    // This is -0x60, whose low eight bits are 0xA0; together with 0x182 it must act like the pair
    // 0x82 0xA0.
    int second = -0x100 + 0xA0;
    SJIStoJIS(first, second);
    EXPECT_EQ(first, 0x24);
    EXPECT_EQ(second, 0x22);
}

TEST(KanjiConvert, DetectorMemoryCarriesOver) {
    // Both strings go through one child, in order, so the second meets the verdict left by the
    // first. The size check that follows keeps the indexing below within the vector.
    const std::vector<Call> afterSjis =
        convertInFreshProcess({}, {{bytes({0x82, 0xA0})}, {bytes({0xA4, 0xA2})}});
    ASSERT_EQ(afterSjis.size(), 2u);
    // The EUC-JP text is read as two half-width Shift_JIS bytes.
    EXPECT_EQ(toHex(textOf(afterSjis[1].dest)), toHex(bytes({0xA1, 0xA2, 0xA1, 0xD6})));
    EXPECT_EQ(afterSjis[1].result, 1);
    EXPECT_EQ(afterSjis[1].debugs, std::vector<std::string>{msgSjis});

    const std::vector<Call> afterJis = convertInFreshProcess(
        {}, {{bytes({ESC, '$', 'B', 0x24, 0x22, ESC, '(', 'B'})}, {bytes({0x82, 0xA0})}});
    ASSERT_EQ(afterJis.size(), 2u);
    // With the JIS verdict kept, the bytes contain no escape that would switch to two-byte mode,
    // so they pass through unchanged. The result is still 1, because it follows the verdict and
    // not whether bytes changed.
    EXPECT_EQ(toHex(textOf(afterJis[1].dest)), toHex(bytes({0x82, 0xA0})));
    EXPECT_EQ(afterJis[1].result, 1);
    EXPECT_EQ(afterJis[1].debugs, std::vector<std::string>{"Kanji code is New JIS."});

    const std::vector<Call> afterAscii =
        convertInFreshProcess({}, {{bytes({'a', 'b', 'c'})}, {bytes({0x82, 0xA0})}});
    ASSERT_EQ(afterAscii.size(), 2u);
    EXPECT_EQ(afterAscii[0].result, 0);
    // ASCII does not settle the detector, so the later Shift_JIS string is still recognised and
    // converted.
    EXPECT_EQ(toHex(textOf(afterAscii[1].dest)), toHex(bytes({0xA4, 0xA2})));
    EXPECT_EQ(afterAscii[1].result, 1);
}

TEST(KanjiConvert, Diagnostics) {
    struct ReportCase {
        Bytes src;
        std::vector<std::string> debugs;
        std::vector<std::string> errors;
    };
    const ReportCase cases[] = {
        {bytes({ESC, '$', 'B', 0x24, 0x22}), {"Kanji code is New JIS."}, {}},
        {bytes({ESC, '$', '@', 0x24, 0x22}), {"Kanji code is Old JIS."}, {}},
        {bytes({ESC, '(', 'I', 0x31}),
         {"This string includes Hankaku-Kana (jisx0201) escape sequence [ESC] + ( + I."},
         {}},
        {bytes({ESC, 'K'}), {"Kanji code is NEC Kanji."}, {"cannot convert NEC Kanji."}},
        {bytes({0xA4, 0xF0}), {msgEuc}, {}},
        {bytes({0x82, 0xA0}), {msgSjis}, {}},
        {bytes({'a'}), {msgAscii}, {}},
    };
    // The whole message lists are compared, so an additional message fails the case just as a
    // missing one does. NEC input is the one case here that produces both a debug and an error
    // message.
    for (const ReportCase &c : cases) {
        const Call call = convertFresh(c.src);
        EXPECT_EQ(call.debugs, c.debugs) << toHex(c.src);
        EXPECT_EQ(call.errors, c.errors) << toHex(c.src);
    }
}

TEST(KanjiConvert, HooksStaySilent) {
    // Without a listener nothing reaches standard output or standard error.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const ChildOutcome child = runInChild([](std::string &out) {
        applyLocale({});
        unsigned char dest[8];
        out.push_back(static_cast<char>(any2eucjp(dest, terminated(bytes({ESC, 'K'})).get(), 8)));
        out.push_back(static_cast<char>(
            any2eucjp(dest, terminated(repeated('a', 2000)).get(), 8)));
        // Flushing inside the child pushes anything held in stdio buffers out to the captured
        // streams, so that a stray print cannot be lost when the child ends.
        std::fflush(nullptr);
    });
    // Both captures are ended before the ASSERT below, which may leave the test early and would
    // otherwise keep the output redirected.
    const std::string printedOut = testing::internal::GetCapturedStdout();
    const std::string printedErr = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(child.exitedCleanly);
    // The first byte is the 0 returned for NEC text, the second the -1 for 2000 letters, which is
    // over the input limit. The brace list is needed because a C string would end at the leading
    // 0.
    EXPECT_EQ(child.output, std::string({0, -1}));
    EXPECT_EQ(printedOut, "");
    EXPECT_EQ(printedErr, "");
}

TEST(KanjiConvert, SizeLimits) {
    // Input of 1023 bytes is accepted, 1024 refused without touching dest.
    const Call longest = convertFresh(repeated('a', 1023));
    EXPECT_EQ(longest.result, 0);
    // The default destination is 1024 bytes, so 1023 letters and the NUL fill it exactly.
    EXPECT_EQ(longest.dest, repeated('a', 1023) + bytes({0}));
    const Call tooLong = convertFresh(repeated('a', 1024));
    EXPECT_EQ(tooLong.result, -1);
    // Every fill byte must still be there: a refused input does not even get a terminating NUL
    // written.
    EXPECT_EQ(tooLong.dest, repeated(destFill, 1024));
    EXPECT_EQ(tooLong.errors, std::vector<std::string>{"input string too large"});
    EXPECT_TRUE(tooLong.debugs.empty());
    // A huge input is refused as well.
    EXPECT_EQ(convertFresh(repeated(0x82, 100000)).result, -1);

    // destSize up to 1024.
    const Call bigDest = convertFresh(bytes({0x82, 0xA0}), {}, 1025);
    EXPECT_EQ(bigDest.result, -1);
    EXPECT_EQ(bigDest.dest, repeated(destFill, 1025));
    EXPECT_EQ(bigDest.errors, std::vector<std::string>{
                                  "invalid maximum size of destination\nit should be less than 1024."});
    EXPECT_EQ(convertFresh(bytes({0x82, 0xA0}), {}, 100000).result, -1);
    // The input check comes first.
    const Call both = convertFresh(repeated('a', 1024), {}, 1025);
    EXPECT_EQ(both.errors, std::vector<std::string>{"input string too large"});

    // A converted text of 1023 bytes fills a 1024-byte destination.
    const Bytes fullSrc = bytes({0x82, 0xA0}) + repeated(0xB1, 510) + bytes({'a'});
    Bytes fullOut = bytes({0xA4, 0xA2});
    for (int i = 0; i < 510; i++)
        fullOut = fullOut + bytes({0xA5, 0xA2});
    fullOut = fullOut + bytes({'a', 0});
    const Call full = convertFresh(fullSrc);
    EXPECT_EQ(full.result, 1);
    EXPECT_EQ(toHex(full.dest), toHex(fullOut));
    EXPECT_TRUE(full.errors.empty());
}

TEST(KanjiConvert, OutputThatDoesNotFit) {
    // 0xB1 'x' becomes three bytes: too many for 3, enough for 4.
    const Bytes src = bytes({0xB1, 'x'});
    const Call three = convertFresh(src, {}, 3);
    EXPECT_EQ(three.result, -1);
    // The converted text needs four bytes with its NUL, but the original needs only three, so the
    // whole input is handed back in place of a cut conversion.
    EXPECT_EQ(toHex(three.dest), toHex(bytes({0xB1, 'x', 0})));
    EXPECT_EQ(three.errors, std::vector<std::string>{msgOverflow});
    const Call four = convertFresh(src, {}, 4);
    EXPECT_EQ(four.result, 1);
    EXPECT_EQ(toHex(four.dest), toHex(bytes({0xA5, 0xA2, 'x', 0})));

    struct SmallCase {
        Bytes src;
        unsigned destSize;
        int result;
        Bytes dest;
    };
    // One byte is kept for the NUL. The cut goes by bytes and can split a pair, as in the last
    // case, where only 0x82 is left. A size of 0 leaves no room even for the NUL, so an empty
    // string is refused too.
    const SmallCase cases[] = {
        // When the input does not fit either, dest holds as much of it as fits.
        {bytes({'a', 'b', 'c'}), 3, -1, bytes({'a', 'b', 0})},
        {bytes({'a', 'b', 'c'}), 1, -1, bytes({0})},
        {bytes({'a', 'b', 'c'}), 0, -1, {}},
        {bytes({'a', 'b', 'c'}), 4, 0, bytes({'a', 'b', 'c', 0})},
        {{}, 1, 0, bytes({0})},
        {{}, 0, -1, {}},
        {bytes({0x82, 0xA0}), 2, -1, bytes({0x82, 0})},
    };
    for (const SmallCase &c : cases) {
        const Call call = convertFresh(c.src, {}, c.destSize);
        EXPECT_EQ(call.result, c.result) << toHex(c.src) << " in " << c.destSize;
        EXPECT_EQ(toHex(call.dest), toHex(c.dest)) << toHex(c.src) << " in " << c.destSize;
    }
}

TEST(KanjiConvert, FirstPassOverflow) {
    struct OverflowCase {
        const char *name;
        Bytes src;
        Locale locale;
    };
    // The first pass turns each half-width byte into two, SS2 and the kana. In the second case
    // that makes 2 + 511 * 2 = 1024 bytes, and the NUL no longer fits the 1024-byte buffer. One
    // kana fewer would fit.
    const OverflowCase cases[] = {
        {"SJIS, 1202 bytes", bytes({0x82, 0xA0}) + repeated(0xB1, 600), {}},
        {"SJIS, one byte over", bytes({0x82, 0xA0}) + repeated(0xB1, 511), {}},
        {"JIS kana", bytes({ESC, '(', 'I'}) + repeated(0x31, 700), {}},
        {"ambiguous, SJIS locale", repeated(0xB1, 1023), {nullptr, nullptr, "ja_JP.SJIS"}},
    };
    for (const OverflowCase &c : cases) {
        const Call call = convertFresh(c.src, c.locale);
        // Callers cannot tell this overflow from a successful conversion by the result. It is 1
        // with the source text in dest, and only the error message gives it away.
        EXPECT_EQ(call.result, 1) << c.name;
        EXPECT_EQ(toHex(textOf(call.dest)), toHex(c.src)) << c.name;
        EXPECT_EQ(call.errors, std::vector<std::string>{msgOverflowConvert}) << c.name;
    }
    // The second pass still runs over the unconverted text.
    const Call widened = convertFresh(bytes({0x82, 0xA0, SS2, 0xB1}) + repeated(0xB1, 600));
    EXPECT_EQ(widened.result, 1);
    // Read as EUC-JP by the second pass, the untouched 0x8E 0xB1 is a half-width a and gets
    // widened. The bare 0xB1 bytes have no SS2 in front and stay as they are.
    EXPECT_EQ(toHex(textOf(widened.dest)),
              toHex(bytes({0x82, 0xA0, 0xA5, 0xA2}) + repeated(0xB1, 600)));
}

TEST(KanjiConvert, MalformedInput) {
    // Every input sits in a block that ends at its NUL, every destination is
    // exactly destSize bytes; the sanitizer build catches any stray access.
    const Bytes euc = bytes({0xA4, 0xF0}); // fixes EUC-JP
    const Bytes sjis = bytes({0x82, 0xA0}); // fixes Shift_JIS
    const Bytes jis = bytes({ESC, '$', 'B', 0x24, 0x22});
    // SS2 introduces a kana only when the next byte lies in 0xA1 to 0xDF, which the 0xA0 and 0xE0
    // cases bracket; otherwise it is copied like any other byte. In Shift_JIS a lead byte without
    // a trail is dropped, and in JIS an escape cut off by the end of the string adds nothing.
    expectConversions({
        {"SS2 last", euc + bytes({SS2}), euc + bytes({SS2}), 1},
        {"SS2 before ASCII", euc + bytes({SS2, 0x41}), euc + bytes({SS2, 0x41}), 1},
        {"SS2 before A0", euc + bytes({SS2, 0xA0}), euc + bytes({SS2, 0xA0}), 1},
        {"SS2 before E0", euc + bytes({SS2, 0xE0}), euc + bytes({SS2, 0xE0}), 1},
        {"SS2 before SS2 pair", euc + bytes({SS2, SS2, 0xB1}), euc + bytes({SS2, 0xA5, 0xA2}), 1},
        {"kana then SS2 last", euc + bytes({SS2, 0xB6, SS2}), euc + bytes({0xA5, 0xAB, SS2}), 1},
        {"kana, SS2, non-mark", euc + bytes({SS2, 0xB6, SS2, 0xB1}),
         euc + bytes({0xA5, 0xAB, 0xA5, 0xA2}), 1},
        {"many SS2", euc + repeated(SS2, 1021), euc + repeated(SS2, 1021), 1},
        {"SJIS lead last", sjis + bytes({0x82}), bytes({0xA4, 0xA2}), 1},
        {"SJIS lead alone", bytes({0x88}), {}, 1},
        {"1023 lead bytes", repeated(0x82, 1023), [] {
             // The 1023 bytes form 511 pairs and one lead left over, which is dropped. Each 0x82
             // 0x82 gives row 0x23 and cell 0x62, hence 0xA3 0xE2.
             Bytes b;
             for (int i = 0; i < 511; i++)
                 b = b + bytes({0xA3, 0xE2});
             return b;
         }(), 1},
        {"1023 SS2 as Shift_JIS", repeated(SS2, 1023), [] {
             // A run of 0x8E is taken as Shift_JIS, so the byte is an ordinary lead here and not
             // SS2. Each pair gives row 0x3B and cell 0x6E, hence 0xBB 0xEE, and the odd last byte
             // is dropped.
             Bytes b;
             for (int i = 0; i < 511; i++)
                 b = b + bytes({0xBB, 0xEE});
             return b;
         }(), 1},
        {"JIS cut after ESC", jis + bytes({ESC}), bytes({0xA4, 0xA2}), 1},
        {"JIS cut after ESC $", jis + bytes({ESC, '$'}), bytes({0xA4, 0xA2}), 1},
        {"JIS cut after ESC (", jis + bytes({ESC, '('}), bytes({0xA4, 0xA2}), 1},
        {"JIS kana cut", bytes({ESC, '(', 'I', 0x31, ESC}), bytes({0xA5, 0xA2}), 1},
        {"JIS escapes only", repeated(ESC, 1) + bytes({'$', 'B'}) + repeated(ESC, 1020), {}, 1},
        {"EUC voiced pairs to the end", euc + [] {
             // With the two bytes in front, 255 * 4 + 1 more bring the input to exactly 1023, so
             // the look for a mark behind the last kana and the lone SS2 both happen right at the
             // end of the block.
             Bytes b;
             for (int i = 0; i < 255; i++)
                 b = b + bytes({SS2, 0xB6, SS2, 0xDE});
             return b + bytes({SS2});
         }(),
         euc + [] {
             Bytes b;
             for (int i = 0; i < 255; i++)
                 b = b + bytes({0xA5, 0xAC});
             return b + bytes({SS2});
         }(),
         1},
    });
}

TEST(KanjiConvert, FirstPassDirectly) {
    // The first pass in isolation; it does not consult the detector.
    std::vector<std::string> errors;
    // Static, so that the hook lambda can reach it without a capture.
    static std::vector<std::string> *sink;
    sink = &errors;
    kanjiReportHook = [](KanjiReport kind, const char *text) {
        if (kind == KanjiReport::error)
            sink->push_back(text);
    };
    unsigned char to[KANJI_BUFFER_SIZE];
    const auto jisText = terminated(bytes({ESC, '$', 'B', 0x30, 0x21, ESC, '(', 'B', 'q'}));
    // Only these spellings of the JIS code are accepted. The comparison is case-sensitive, as the
    // refused "jis7" and "sjis" further down show.
    for (const char *code : {"JIS7", "jis"}) {
        std::memset(to, destFill, sizeof to);
        do_convert(to, jisText.get(), code);
        EXPECT_STREQ(reinterpret_cast<const char *>(to), "\xB0\xA1q") << code;
    }
    std::memset(to, destFill, sizeof to);
    do_convert(to, terminated(bytes({0x88, 0x9F, 0xB1})).get(), "SJIS");
    // Half-width kana only gain their SS2 prefix here; turning 0x8E 0xB1 into a full-width pair is
    // left to the second pass.
    EXPECT_STREQ(reinterpret_cast<const char *>(to), "\xB0\xA1\x8E\xB1");
    EXPECT_TRUE(errors.empty());

    for (const char *code : {"EUC", "jis7", "sjis", ""}) {
        errors.clear();
        std::memset(to, destFill, sizeof to);
        do_convert(to, jisText.get(), code);
        // An unknown code must leave the whole buffer alone, without even a terminating NUL, so a
        // caller cannot treat it as a string afterwards.
        EXPECT_EQ(Bytes(to, to + sizeof to), repeated(destFill, sizeof to)) << code;
        EXPECT_EQ(errors, std::vector<std::string>{"invalid code specification: \"" +
                                                   std::string(code) + "\""});
    }
    // The hook is global while errors is local, so a hook left in place would write through a
    // dangling pointer in a later test. The checks above are EXPECTs, which do not return, so this
    // line is reached even after a failure.
    kanjiReportHook = nullptr;
}

TEST(KanjiConvert, RandomInputsKeepTheContract) {
    // Random strings rich in escape, lead, kana and mark bytes, through each
    // verdict the detector can hold, with destinations of random size.
    const Bytes verdicts[] = {
        bytes({ESC, '$', 'B'}), bytes({ESC, '(', 'I'}), bytes({ESC, 'K'}),
        bytes({0x82, 0xA0}),    bytes({0xA4, 0xF0}),    bytes({'a'}),
    };
    // One child per verdict, since a settled detector cannot be reset. The 'a' entry settles
    // nothing, so in that child the random strings themselves decide.
    for (const Bytes &first : verdicts) {
        const ChildOutcome child = runInChild([&](std::string &out) {
            applyLocale({});
            unsigned char scratch[KANJI_BUFFER_SIZE];
            any2eucjp(scratch, terminated(first).get(), sizeof scratch);
            const int interesting[] = {ESC, '$', '(', 'B', 'I', '@', 'K', SS2, 0xDE,
                                       0xDF, 0xA0, 0xFF, 0xFD, 0x7F, '\n'};
            // The seed is fixed for each verdict, so a failing round comes back on the next run.
            std::mt19937 rng(first[0] * 256 + first.back());
            for (int round = 0; round < 1500; round++) {
                // A quarter of the strings have 1000 to 1059 bytes, on both sides of the 1023
                // limit; the others stay below 40.
                const std::size_t length = rng() % 4 == 0 ? 1000 + rng() % 60 : rng() % 40;
                Bytes src(length);
                for (unsigned char &b : src) {
                    const unsigned pick = rng() % 4;
                    // Neither branch can yield 0, so the string has no inner NUL and its length is
                    // exactly src.size(). The 15 must match the number of entries in the list
                    // above.
                    b = static_cast<unsigned char>(pick == 0 ? interesting[rng() % 15]
                                                             : 1 + rng() % 255);
                }
                const unsigned destSize = rng() % 8 == 0 ? 1020 + rng() % 8 : rng() % 80;
                const auto s = terminated(src);
                std::unique_ptr<unsigned char[]> dest(new unsigned char[destSize]);
                std::memset(dest.get(), destFill, destSize);
                const int result = any2eucjp(dest.get(), s.get(), destSize);
                const Bytes got(dest.get(), dest.get() + destSize);
                const Bytes text = textOf(got);
                bool ok;
                if (length > 1023 || destSize > 1024) {
                    // A refusal for size must leave every byte of the destination as filled.
                    ok = result == -1 && got == repeated(destFill, destSize);
                } else if (destSize == 0) {
                    // Handled separately because destSize - 1 in the next branch would wrap round
                    // for 0.
                    ok = result == -1;
                } else {
                    // Terminated inside the block, nothing written after the NUL.
                    ok = text.size() < destSize &&
                         Bytes(got.begin() + static_cast<long>(text.size()) + 1, got.end()) ==
                             repeated(destFill, destSize - text.size() - 1);
                    // A refused conversion hands back as much of the input as fits.
                    const std::size_t kept = std::min<std::size_t>(length, destSize - 1);
                    // A result of 0 promises the input unchanged. For 1 the random test only
                    // checks the value and the termination, since it has no independent conversion
                    // to compare with.
                    if (result == -1)
                        ok = ok && text == Bytes(src.begin(), src.begin() + static_cast<long>(kept));
                    else if (result == 0)
                        ok = ok && text == src;
                    else
                        ok = ok && result == 1;
                }
                // Failures are collected as text and checked in the parent, where an empty output
                // means that every round passed.
                if (!ok)
                    out += toHex(src) + " in " + std::to_string(destSize) + " gave " +
                           std::to_string(result) + "\n";
            }
        });
        ASSERT_TRUE(child.exitedCleanly) << toHex(first);
        EXPECT_EQ(child.output, "") << toHex(first);
    }
}
