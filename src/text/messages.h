// The messages of the text calls. Not installed.
#ifndef ZEL_TEXT_MESSAGES_H
#define ZEL_TEXT_MESSAGES_H

#include <cmath>

namespace zel::detail {

inline constexpr const char *kNoEngine = "Failure to initialize font engine";
inline constexpr const char *kCannotOpen = "Could not find/open font";
inline constexpr const char *kCannotRead = "Could not read font";
inline constexpr const char *kNoInstance = "Could not create face instance";
inline constexpr const char *kNoResolution = "Could not set device resolutions";
inline constexpr const char *kNoCharSize = "Could not set character size";
inline constexpr const char *kNoCharMap = "Unable to find a CharMap that I can handle";
inline constexpr const char *kNoGlyphContainer = "Could not create glyph container";
inline constexpr const char *kLoadGlyph = "TT_Load_Glyph problem";
inline constexpr const char *kNoFontconfig = "Could not set up fontconfig";
inline constexpr const char *kNotFinite = "Point size or angle is not a finite number";

// Whether a text call's size and angle can be used at all.
inline bool finiteSizeAndAngle(double ptsize, double angle) {
    return std::isfinite(ptsize) && std::isfinite(angle);
}

} // namespace zel::detail

#endif // ZEL_TEXT_MESSAGES_H
