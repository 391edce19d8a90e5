// make_test_jpeg: writes photo.jpg, a 1280 x 800 photo-like picture under a
// plain band of sky 96 rows high (the example checker wants some pixels of
// one colour), encoded by libjpeg (progressive, quality 90), into the
// working directory.
#include <cstdio>

#include "jpeg_util.h"

int main() {
    const jpegutil::Spec spec{1280, 800, jpegutil::Kind::color, true, 0, 90};
    jpegutil::Rgb rgb = jpegutil::photo(spec.width, spec.height);
    for (std::size_t i = 0; i < static_cast<std::size_t>(spec.width) * 96; i++) {
        rgb[3 * i] = 90;
        rgb[3 * i + 1] = 140;
        rgb[3 * i + 2] = 230;
    }
    const jpegutil::Bytes bytes = jpegutil::encode(spec, rgb);
    FILE *out = std::fopen("photo.jpg", "wb");
    if (out == nullptr || bytes.empty())
        return 1;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
