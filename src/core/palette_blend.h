// Blends of a colour into a palette image: the mixture of a coverage level
// of the colour with a background index, resolved in the palette (exact,
// else a new slot, else the closest), and a table of the blends found, kept
// with the palette they were found in. Anti-aliased shapes and both text
// paths blend through here. Not installed.
#ifndef ZEL_CORE_PALETTE_BLEND_H
#define ZEL_CORE_PALETTE_BLEND_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/detail.h"
#include "zel.h"

namespace zel::detail {

// How level of levels mixes a component of the colour into one of the
// background. Components are stored unclamped, anywhere in the int range:
// the mixture is taken in wide arithmetic and lies between them.
enum class BlendMix {
    nearest,  // rounded to nearest (the shapes)
    truncated // rounded toward zero (the text paths)
};

template <BlendMix Mix>
inline int mixComponent(int fg, int bg, int level, int levels) {
    if constexpr (Mix == BlendMix::nearest) {
        const double b = bg;
        return static_cast<int>(std::lround(b + (fg - b) * (static_cast<double>(level) / levels)));
    } else {
        return static_cast<int>((static_cast<long long>(level) * fg +
                                 static_cast<long long>(levels - level) * bg) /
                                levels);
    }
}

// Resolves a blend's colour in the palette as zelImageColorResolve does.
// The first time in an image that no slot is left for it and it takes the
// closest colour, sends a warning.
int resolveBlend(zelImagePtr im, int r, int g, int b);

// The blend of level of levels of colour over background, resolved.
template <BlendMix Mix>
inline int paletteBlend(zelImagePtr im, int color, int background, int level, int levels) {
    return resolveBlend(im, mixComponent<Mix>(im->red[color], im->red[background], level, levels),
                        mixComponent<Mix>(im->green[color], im->green[background], level, levels),
                        mixComponent<Mix>(im->blue[color], im->blue[background], level, levels));
}

// What a palette and a colour were when blends were found in it. Every
// slot counts, those past colorCount too: pixels may hold any index, and
// the blends over them read what those slots show.
struct PaletteState {
    int color;
    int colorCount;
    int red[zelPaletteSize], green[zelPaletteSize], blue[zelPaletteSize];
    int slotFree[zelPaletteSize];

    bool sameAs(const zelImage *im, int c) const {
        return color == c && colorCount == im->colorCount &&
               std::memcmp(red, im->red, sizeof red) == 0 &&
               std::memcmp(green, im->green, sizeof green) == 0 &&
               std::memcmp(blue, im->blue, sizeof blue) == 0 &&
               std::memcmp(slotFree, im->slotFree, sizeof slotFree) == 0;
    }
    void take(const zelImage *im, int c) {
        color = c;
        colorCount = im->colorCount;
        std::memcpy(red, im->red, sizeof red);
        std::memcpy(green, im->green, sizeof green);
        std::memcpy(blue, im->blue, sizeof blue);
        std::memcpy(slotFree, im->slotFree, sizeof slotFree);
    }
};

// The blends of one colour over every background index and level 0..Levels,
// with the palette they hold for. Plain data: it may live in memory from
// zelMalloc once reset() has run. A small table is cleared whole when its
// answers no longer hold; a large one row by row as rows are first used.
template <int Levels>
struct BlendTable {
    static constexpr bool kLazy = Levels > 64;
    bool known; // palette holds what the answers were found in
    PaletteState palette;
    // Lazy: a row is cleared when first used in a generation other than
    // its own.
    std::uint32_t generation;
    std::uint32_t stamp[zelPaletteSize];
    std::int16_t index[zelPaletteSize][Levels + 1];

    void reset() {
        known = false;
        generation = 1;
        std::memset(stamp, 0, sizeof stamp);
    }
};

// Blends one colour into one image through a table, for the length of one
// drawing. While the palette stays as it was, the resolver would find every
// blend again, and within a drawing the palette only grows by the blends
// themselves, which leaves earlier answers what they were (an exact match
// stays the only one, a full palette no longer changes): only the blends
// over the slot a new colour fills, which pixels may hold, are found again.
// Level 0 leaves the background; with WholeIsColor the whole level is the
// colour's own index, else it is resolved like any other.
template <int Levels, BlendMix Mix, bool WholeIsColor>
class PaletteBlender {
public:
    PaletteBlender(zelImagePtr im, int color, BlendTable<Levels> *table)
        : im_(im), color_(color), table_(table) {
        if (!table_->known || !table_->palette.sameAs(im, color))
            newGeneration();
    }
    ~PaletteBlender() {
        // The palette the answers now hold for.
        table_->palette.take(im_, color_);
        table_->known = true;
    }
    PaletteBlender(const PaletteBlender &) = delete;
    PaletteBlender &operator=(const PaletteBlender &) = delete;

    zelImagePtr image() const { return im_; }

    // The pixel over background covered by level, 0..Levels.
    int blend(int background, int level) {
        if constexpr (BlendTable<Levels>::kLazy) {
            if (table_->stamp[background] != table_->generation) [[unlikely]]
                clearRow(background);
        }
        const std::int16_t known = table_->index[background][level];
        return known >= 0 ? known : find(background, level);
    }

private:
    // Resolves a blend not known yet (kept out of the pixel loops).
    [[gnu::noinline]] int find(int background, int level) {
        const int taken = resolveSlot(im_);
        const int c = paletteBlend<Mix>(im_, color_, background, level, Levels);
        const int answer = c < 0 ? background : c;
        if (c >= 0 && c == taken) {
            // A new colour in a slot that pixels may hold already: the
            // blends over it, or with it as the colour, found from what it
            // showed before no longer hold.
            if (c == color_)
                newGeneration();
            else
                clearRow(c);
            if (c == background || c == color_)
                return answer;
        }
        table_->index[background][level] = static_cast<std::int16_t>(answer);
        return answer;
    }

    // Nothing known over background i but the ends.
    void clearRow(int i) {
        std::int16_t *row = table_->index[i];
        row[0] = static_cast<std::int16_t>(i);
        for (int level = 1; level < Levels; level++)
            row[level] = -1;
        row[Levels] = static_cast<std::int16_t>(WholeIsColor ? color_ : -1);
        table_->stamp[i] = table_->generation;
    }
    // Every row is cleared, or will be when next used.
    void newGeneration() {
        if constexpr (!BlendTable<Levels>::kLazy) {
            for (int i = 0; i < zelPaletteSize; i++)
                clearRow(i);
            return;
        }
        if (++table_->generation == 0) {
            std::memset(table_->stamp, 0, sizeof table_->stamp);
            table_->generation = 1;
        }
    }

    zelImagePtr im_;
    int color_;
    BlendTable<Levels> *table_;
};

// The steps in which anti-aliased shapes blend coverage into a palette:
// finer would only fill the palette faster.
inline constexpr int kShapeBlendLevels = 32;

// What an image keeps of its blends between calls (im->blendCache, freed
// with zelFree): the anti-aliasing colour's table and whether the image has
// warned of a full palette.
struct ImageBlendState {
    bool warnedFull;
    BlendTable<kShapeBlendLevels> shapes;
};

// The image's blend state, made on first use; null without memory.
ImageBlendState *imageBlendState(zelImagePtr im);

} // namespace zel::detail

#endif // ZEL_CORE_PALETTE_BLEND_H
