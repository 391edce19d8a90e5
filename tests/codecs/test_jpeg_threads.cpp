// JPEG reads, quantising PNG reads and smooth scaling from many threads at
// once, some streams damaged: every result is what the same call gives on
// one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jpeg_util.h"
#include "zel.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 6;

struct Job {
    jpegutil::Bytes jpeg;
    zelQuantizeOptions options;
};

std::vector<Job> jobs() {
    std::vector<Job> out;
    const jpegutil::Kind kinds[] = {jpegutil::Kind::color, jpegutil::Kind::gray,
                                    jpegutil::Kind::cmykInverted};
    for (int n = 0; n < 9; n++) {
        const jpegutil::Spec spec{40 + n * 7, 30 + n * 3, kinds[n % 3], n % 2 == 1, n % 4, 85};
        jpegutil::Bytes jpeg = jpegutil::encode(spec, jpegutil::photo(spec.width, spec.height));
        if (n % 3 == 2)
            jpeg.resize(jpeg.size() / 2); // cut short: null
        if (n == 4)
            jpeg[jpeg.size() / 2] ^= 0x5a; // damaged data: an image all the same
        out.push_back({jpeg, {2 + n * 30, n % 2, n % 3 == 0 ? 24 : 0}});
    }
    return out;
}

// The read, then the image scaled to a third of its size, both destroyed;
// the results folded into a vector of the images' sizes and pixels.
std::vector<int> outcome(const Job &job) {
    std::vector<int> out;
    zelImagePtr im = zelImageCreateFromJpegPtr(static_cast<int>(job.jpeg.size()), job.jpeg.data(),
                                               &job.options);
    if (im == nullptr)
        return {-1};
    zelImagePtr small = zelImageScale(im, im->width / 3 + 1, im->height / 3 + 1, &job.options);
    for (zelImagePtr each : {im, small}) {
        out.push_back(each->width);
        out.push_back(each->height);
        for (int y = 0; y < each->height; y++)
            for (int x = 0; x < each->width; x++) {
                const int c = each->pixels[y][x];
                out.push_back(each->red[c] << 16 | each->green[c] << 8 | each->blue[c]);
            }
    }
    zelImageDestroy(small);
    zelImageDestroy(im);
    return out;
}

TEST(JpegThreads, ReadsAndScalesGiveWhatOneThreadGives) {
    const std::vector<Job> all = jobs();
    std::vector<std::vector<int>> expected;
    for (const Job &job : all)
        expected.push_back(outcome(job));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; round++)
                for (std::size_t i = 0; i < all.size(); i++) {
                    const std::size_t k = (i + static_cast<std::size_t>(t)) % all.size();
                    if (outcome(all[k]) != expected[k])
                        mismatches++;
                }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
