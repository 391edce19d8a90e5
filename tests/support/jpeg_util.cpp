/*
 * Turns packed RGB into JPEG streams and back through libjpeg, with memory buffers on both sides.
 * encode arranges the samples for the requested kind and passes them to encodeInto; decode runs
 * decodeInto twice, first for the size and then for the pixels. Both workers leave a libjpeg error
 * by longjmp and report it as false, so the vectors live in their callers. photo computes a
 * repeatable input picture, and psnr measures how far two sample arrays differ.
 */
#include "jpeg_util.h"

#include <cstdio>

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace jpegutil {

namespace {

// pub has to stay the first member: libjpeg knows only its address, and errorExit casts that back
// to the whole Error to reach jump.
struct Error {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return. The jump lands in the worker whose stack frame holds
// the Error, which then destroys its libjpeg object.
[[noreturn]] void errorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Error *>(cinfo->err)->jump, 1);
}

// Replaces emit_message, so warnings and traces print nothing. A stream that only draws warnings
// still counts as decoded.
void quiet(j_common_ptr, int) {}

// The only frame that sets the jump holds nothing with a destructor; the
// output goes into the caller's vector through a plain pointer.
bool encodeInto(const Spec &spec, const unsigned char *samples, unsigned char **out,
                unsigned long *size) {
    jpeg_compress_struct cinfo;
    Error err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With *out null on entry, libjpeg allocates the buffer itself and enlarges it as needed; the
    // caller frees it.
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = static_cast<JDIMENSION>(spec.width);
    cinfo.image_height = static_cast<JDIMENSION>(spec.height);
    const bool cmyk = spec.kind == Kind::cmyk || spec.kind == Kind::cmykInverted;
    cinfo.input_components = spec.kind == Kind::gray ? 1 : cmyk ? 4 : 3;
    cinfo.in_color_space = spec.kind == Kind::gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, spec.quality, TRUE);
    // Has to follow jpeg_set_defaults, which turns the Adobe marker on for CMYK. The marker is
    // what tells decodeInto that the samples are inverted.
    if (cmyk)
        cinfo.write_Adobe_marker = spec.kind == Kind::cmykInverted ? TRUE : FALSE;
    // The scan script is built from the component count and colour space, so those must be settled
    // first.
    if (spec.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.restart_in_rows = spec.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(spec.width) * cinfo.input_components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool decodeInto(const unsigned char *data, std::size_t size, unsigned char *out, int *width,
                int *height, bool headerOnly) {
    jpeg_decompress_struct cinfo;
    Error err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    *width = static_cast<int>(cinfo.image_width);
    *height = static_cast<int>(cinfo.image_height);
    if (headerOnly) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    // libjpeg converts YCCK to CMYK but not CMYK to RGB, so both four-component forms are
    // requested as CMYK and finished by hand below.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                            : cmyk                                   ? JCS_CMYK
                                                                     : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const int n = cinfo.output_components;
    // The row comes from libjpeg's image pool, so destroying the object releases it on the error
    // path too, where a longjmp would skip a destructor.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                JPOOL_IMAGE, cinfo.output_width * n, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        unsigned char *o = out + static_cast<std::size_t>(cinfo.output_scanline) * *width * 3;
        jpeg_read_scanlines(&cinfo, row, 1);
        for (JDIMENSION x = 0; x < cinfo.output_width; x++) {
            const unsigned char *s = row[0] + static_cast<std::size_t>(x) * n;
            for (int c = 0; c < 3; c++) {
                if (n == 1) {
                    o[3 * x + c] = s[0];
                } else if (n == 3) {
                    o[3 * x + c] = s[c];
                } else {
                    // Both values are turned into light left over, 255 meaning no ink. Adding 127
                    // rounds the product to nearest: 200 and 130 give 26127 / 255 = 102, where
                    // plain truncation would give 101.
                    const int ink = inverted ? s[c] : 255 - s[c];
                    const int key = inverted ? s[3] : 255 - s[3];
                    o[3 * x + c] = static_cast<unsigned char>((ink * key + 127) / 255);
                }
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

Rgb photo(int width, int height) {
    Rgb rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            unsigned char *p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // u and v run from 0 to just under 1, so gradients and disc scale with the picture,
            // while the texture below uses pixel coordinates and keeps its period at any size.
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            // Sky to ground, a disc in the upper left, a textured band.
            double r = 40 + 180 * v + 30 * std::sin(9 * u);
            double g = 90 + 120 * u * (1 - v);
            double b = 220 - 160 * v;
            const double dx = u - 0.3, dy = v - 0.25;
            if (dx * dx + dy * dy < 0.02) {
                r = 250;
                g = 200;
                b = 60;
            }
            if (v > 0.7)
                g += 25 * std::sin(x * 0.9) * std::cos(y * 1.3);
            // The present terms stay within 0 to 255; the clamp keeps the cast defined if the
            // constants change, as converting an out-of-range double is undefined.
            p[0] = static_cast<unsigned char>(std::fmin(255, std::fmax(0, r)));
            p[1] = static_cast<unsigned char>(std::fmin(255, std::fmax(0, g)));
            p[2] = static_cast<unsigned char>(std::fmin(255, std::fmax(0, b)));
        }
    return rgb;
}

Bytes encode(const Spec &spec, const Rgb &rgb) {
    const std::size_t pixels = static_cast<std::size_t>(spec.width) * spec.height;
    std::vector<unsigned char> samples;
    if (spec.kind == Kind::gray) {
        for (std::size_t i = 0; i < pixels; i++)
            samples.push_back(
                static_cast<unsigned char>((rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3));
    } else if (spec.kind == Kind::color) {
        samples = rgb;
    } else {
        const bool inverted = spec.kind == Kind::cmykInverted;
        for (std::size_t i = 0; i < pixels; i++) {
            for (int c = 0; c < 3; c++) {
                // A red of 250 becomes ink 5, stored as 5 without the marker and as 250 with it.
                // The fourth sample means no black in either form: 0 plain, 255 inverted.
                const unsigned char ink = static_cast<unsigned char>(255 - rgb[3 * i + c]);
                samples.push_back(inverted ? static_cast<unsigned char>(255 - ink) : ink);
            }
            samples.push_back(inverted ? 255 : 0);
        }
    }
    unsigned char *out = nullptr;
    unsigned long size = 0;
    Bytes bytes;
    if (encodeInto(spec, samples.data(), &out, &size))
        bytes.assign(out, out + size);
    // The buffer came from libjpeg's malloc, hence free. After a failed encode bytes stays empty.
    std::free(out);
    return bytes;
}

Decoded decode(const Bytes &jpeg) {
    Decoded d;
    // The header pass supplies the size needed to allocate rgb before any pixel is written. If
    // only the second pass fails, ok is false but the size and the rows decoded so far remain.
    if (!decodeInto(jpeg.data(), jpeg.size(), nullptr, &d.width, &d.height, true))
        return d;
    d.rgb.assign(static_cast<std::size_t>(d.width) * d.height * 3, 0);
    d.ok = decodeInto(jpeg.data(), jpeg.size(), d.rgb.data(), &d.width, &d.height, false);
    return d;
}

double psnr(const unsigned char *a, const unsigned char *b, std::size_t bytes) {
    double sum = 0;
    for (std::size_t i = 0; i < bytes; i++) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Avoids dividing by zero. For scale, samples that all differ by 1 give about 48.1 dB.
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(bytes) / sum);
}

} // namespace jpegutil
