// Internals of the Japanese converter: the encoding detector, the two
// conversion passes and their helpers, and the reporting hook that lets
// tests observe the converter's diagnostics. Not installed.
#ifndef ZELKANJI_H
#define ZELKANJI_H

#include <atomic>

namespace zel::detail {

// Detection codes returned by DetectKanjiCode.
inline constexpr int KANJI_NEW_JIS = 1;     // ESC $ B
inline constexpr int KANJI_OLD_JIS = 2;     // ESC $ @
inline constexpr int KANJI_JIS_KANA = 3;    // ESC ( I
inline constexpr int KANJI_NEC_JIS = 4;     // ESC K
inline constexpr int KANJI_EUC = 5;
inline constexpr int KANJI_SJIS = 6;
inline constexpr int KANJI_EUC_OR_SJIS = 7; // working value, never returned
inline constexpr int KANJI_ASCII = 8;

// Size of each work buffer and the largest destination size accepted; every
// text handled is at most KANJI_BUFFER_SIZE - 1 bytes plus its NUL.
inline constexpr unsigned KANJI_BUFFER_SIZE = 1024;

// Detection code of a NUL-terminated string. The first decisive string of the
// process fixes the verdict for every later one, on every thread.
int DetectKanjiCode(const unsigned char *str);

// Shift_JIS lead and trail byte to JIS X 0208 row and cell byte, in place.
void SJIStoJIS(int &first, int &second);

// Half-width katakana byte (0xA1..0xDF) and voicing mark (0, 0xDE, 0xDF) to
// the Shift_JIS lead and trail byte of the full-width character, in place.
void han2zen(int &kana, int &mark);

// First pass: JIS ("JIS7", "jis") or Shift_JIS ("SJIS") text from `from` into
// `to`, which holds KANJI_BUFFER_SIZE bytes; any other code writes nothing.
void do_convert(unsigned char *to, const unsigned char *from, const char *code);

// Detection, first pass and half-width to full-width pass into `to`
// (KANJI_BUFFER_SIZE bytes). 1 when converted, 0 when copied unchanged.
int do_check_and_conv(unsigned char *to, const unsigned char *from);

// Diagnostics of the converter are discarded unless a hook is installed;
// tests install one to see what was reported. The text is already formatted.
// The hook runs on the thread of the conversion.
enum class KanjiReport { debug, error };
using KanjiReportHook = void (*)(KanjiReport kind, const char *text);
extern std::atomic<KanjiReportHook> kanjiReportHook;

} // namespace zel::detail

#endif // ZELKANJI_H
