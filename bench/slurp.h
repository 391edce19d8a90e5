// The bytes of a whole file, for the photo drivers. Empty when it cannot
// be read.
#ifndef ZEL_BENCH_SLURP_H
#define ZEL_BENCH_SLURP_H

#include <cstdio>
#include <vector>

namespace bench {

inline std::vector<unsigned char> slurp(const char *path) {
    std::vector<unsigned char> bytes;
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return bytes;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

} // namespace bench

#endif // ZEL_BENCH_SLURP_H
