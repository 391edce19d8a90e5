// The GIF codecs' LZW coder: giflib reads and writes the file's structure
// and hands over (or takes) the image data as raw sub-blocks, which are
// coded and decoded here. Not installed.
//
// The decoder keeps the frame it decodes in one block, so each code's
// string is copied whole from where it was last written, instead of being
// walked back link by link. It gives exactly the pixels giflib's own line
// decoder gives, damaged streams included: when a code is not one it can
// follow (a code beyond the table, an end code before the frame is whole),
// it carries on as giflib's decoder does, link by link, until the frame is
// whole or the stream fails.
//
// The encoder finds strings with a hash table of its own and, before it,
// each code's most recently followed extension and pair of extensions,
// which take most repeated patterns without a lookup, two pixels a step
// where they can; the strings of one value repeated are kept by length, so
// a run of pixels is matched a word at a time. It codes as giflib's encoder does
// (a clear code first and once the table reaches 4095 codes, a code one bit
// wider as soon as the next code needs it), so its streams read the same in
// any decoder.
#ifndef ZEL_CODECS_GIF_LZW_H
#define ZEL_CODECS_GIF_LZW_H

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>

namespace zel::detail::gif {

// The largest minimum code size read: with 11, the first codes after a
// clear take the full 12 bits.
inline constexpr int kMaxCodeSize = 11;

// Decodes count pixels of the image whose descriptor giflib has just read
// (its data not yet touched) into out, minimum code size codeSize (0..11),
// then skips the rest of the image's data. A literal beyond 255 (a code
// size above 8) reads as 0. False when the stream is damaged or a read
// fails, with file->Error set to say why; out then holds the pixels
// decoded so far.
bool decodeImage(GifFileType *file, int codeSize, unsigned char *out, std::size_t count);

// Codes pixels into sub-blocks handed to emit (block[0] is the count of
// bytes that follow, 1..255). Large: allocate it, do not put it on a stack.
class LzwEncoder {
  public:
    using Emit = bool (*)(void *context, const unsigned char *block);

    // codeSize 2..8; pixel values are taken modulo 1 << codeSize.
    void start(int codeSize, Emit emit, void *context);
    // False once a block could not be handed over.
    bool add(const unsigned char *pixels, std::size_t count);
    // The last code, the end code and the last block.
    bool finish();

  private:
    static constexpr int kHashBits = 13;
    static constexpr int kHashSize = 1 << kHashBits;
    static constexpr int kCodes = 4096;
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    static constexpr int kRuns = 128; // run strings kept, by length, per pixel value

    void reset();
    void put(int code);
    bool flushBlock();
    void code(const unsigned char *pixels, std::size_t count);

    Emit emit_;
    void *context_;
    int codeSize_;
    int clear_;
    int width_;
    int maxCode_;
    int next_;
    int current_; // the code of the string matched so far; -1 before any pixel
    int runPixel_; // when that string is one pixel value repeated: the value,
    int runLength_; // and how many times (else -1 and 0)
    unsigned mask_;
    bool failed_;
    std::uint64_t bits_;
    int bitCount_;
    unsigned char block_[256];
    // (prefix << 8 | pixel) << 12 | code, or kEmpty.
    std::uint32_t hash_[kHashSize];
    // Each code's most recently followed extension: its code << 8 | its
    // pixel (0: none, as no string extends to a literal).
    std::uint32_t child_[kCodes];
    // Each code's most recently followed two extensions in a row: the code
    // they reach << 16 | second pixel << 8 | first pixel (0: none).
    std::uint32_t pair_[kCodes];
    // The codes of the strings of one value repeated 1 .. runCount_[v]
    // times (every such string from 1 up is in the table once a longer one
    // is), so that a run is matched a word of pixels at a time.
    std::uint16_t runCount_[256];
    std::uint16_t runCode_[256][kRuns];
};

} // namespace zel::detail::gif

#endif // ZEL_CODECS_GIF_LZW_H
