// The FILE writers of every format report success only when the file took
// every byte: they flush the stream (a full disk shows only then) and tell a
// refused write through the message handler, with its reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "caught_messages.h"
#include "zel.h"

namespace {

using Bytes = std::vector<unsigned char>;

using zeltest::Caught;
using zeltest::catchMessage;

// A writer as a user calls it: 0 written, -1 failed. zelImagePng returns
// nothing; its outcome shows only in the messages and the file.
struct Writer {
    const char *name;
    const char *codec;
    std::function<int(zelImagePtr, FILE *)> toFile;
    std::function<void *(zelImagePtr, int *)> toMemory;
};

void PrintTo(const Writer &w, std::ostream *os) { *os << w.name; }

const std::vector<Writer> &writers() {
    static const std::vector<Writer> all = {
        {"zelImagePng", "zel-png",
         [](zelImagePtr im, FILE *f) {
             zelImagePng(im, f);
             return 0;
         },
         zelImagePngPtr},
        {"zelImagePngEx", "zel-png", [](zelImagePtr im, FILE *f) { return zelImagePngEx(im, f, 6); },
         [](zelImagePtr im, int *size) { return zelImagePngPtrEx(im, size, 6); }},
        {"zelImageGif", "zel-gif", zelImageGif, zelImageGifPtr},
        {"zelImageJpeg", "zel-jpeg", [](zelImagePtr im, FILE *f) { return zelImageJpeg(im, f, 90); },
         [](zelImagePtr im, int *size) { return zelImageJpegPtr(im, size, 90); }},
        {"zelImageWebp", "zel-webp", [](zelImagePtr im, FILE *f) { return zelImageWebp(im, f, 90); },
         [](zelImagePtr im, int *size) { return zelImageWebpPtr(im, size, 90); }},
        {"zelImageWebpLossless", "zel-webp",
         [](zelImagePtr im, FILE *f) { return zelImageWebp(im, f, zelWebpLossless); },
         [](zelImagePtr im, int *size) { return zelImageWebpPtr(im, size, zelWebpLossless); }},
    };
    return all;
}

// side x side pixels of varied colours: a small image stays in the stream's
// buffer, a large one (some 100 KB as PNG) overflows it during the write.
zelImagePtr noisyImage(int side) {
    zelImagePtr im = zelImageCreate(side, side);
    for (int i = 0; i < 200; i++)
        zelImageColorAllocate(im, i, (i * 7) & 255, (i * 13) & 255);
    unsigned state = 12345;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            state = state * 1103515245u + 12345u;
            zelImageSetPixel(im, x, y, static_cast<int>((state >> 16) % 200));
        }
    return im;
}

Bytes fileBytes(const char *path) {
    Bytes bytes;
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return bytes;
    for (int c; (c = std::getc(f)) != EOF;)
        bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return bytes;
}

class FileWrites : public testing::TestWithParam<Writer> {};

// A full disk and a stream opened for reading only: -1 (where the call
// returns a result) and exactly one error naming the codec and the reason.
TEST_P(FileWrites, RefusedBytesAreAFailureWithItsReason) {
    const Writer &w = GetParam();
    // CTest runs each writer's case in a process of its own, at the same time.
    const std::string path = testing::TempDir() + "zel_read_only_" + w.name;
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    struct Case {
        const char *what;
        const char *path;
        const char *mode;
        int side;
        const char *reason;
    };
    const Case cases[] = {
        {"full disk, small image", "/dev/full", "wb", 4, "No space left on device"},
        {"full disk, large image", "/dev/full", "wb", 300, "No space left on device"},
        {"read-only stream", path.c_str(), "rb", 4, "Bad file descriptor"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(w.name) + ", " + c.what);
        zelImagePtr im = noisyImage(c.side);
        FILE *f = std::fopen(c.path, c.mode);
        ASSERT_NE(f, nullptr);
        Caught caught;
        zelSetMessageHandler(catchMessage, &caught);
        const int result = w.toFile(im, f);
        zelSetMessageHandler(nullptr, nullptr);
        std::fclose(f);
        zelImageDestroy(im);
        if (std::strcmp(w.name, "zelImagePng") != 0) {
            EXPECT_EQ(result, -1);
        }
        // The codec may have said first that its output failed; the reason
        // comes once, last.
        ASSERT_FALSE(caught.messages.empty());
        for (const auto &m : caught.messages)
            EXPECT_EQ(m.first, zelMessageError) << m.second;
        const std::string reason =
            std::string(w.codec) + " error: cannot write to the file: " + c.reason + "\n";
        EXPECT_EQ(caught.messages.back().second, reason);
        for (std::size_t i = 0; i + 1 < caught.messages.size(); i++)
            EXPECT_NE(caught.messages[i].second, reason);
    }
    std::remove(path.c_str());
}

// A file that takes the bytes: success, no message, and the whole stream is
// in the file when the call returns (flushed, though the file stays open).
TEST_P(FileWrites, AcceptedBytesAreInTheFileOnReturn) {
    const Writer &w = GetParam();
    const std::string path = testing::TempDir() + "zel_written_" + w.name;
    zelImagePtr im = noisyImage(5);
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Caught caught;
    zelSetMessageHandler(catchMessage, &caught);
    EXPECT_EQ(w.toFile(im, f), 0);
    zelSetMessageHandler(nullptr, nullptr);
    EXPECT_TRUE(caught.messages.empty());
    const Bytes inFile = fileBytes(path.c_str());
    std::fclose(f);
    int size = 0;
    auto *block = static_cast<unsigned char *>(w.toMemory(im, &size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(inFile, Bytes(block, block + size));
    zelFree(block);
    zelImageDestroy(im);
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Writers, FileWrites, testing::ValuesIn(writers()),
                         [](const testing::TestParamInfo<Writer> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
