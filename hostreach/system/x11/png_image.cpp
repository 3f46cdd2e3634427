/*
 * Encodes an image as PNG in memory: the pixels are converted to RGBA, libpng reads them through
 * row pointers, and its output is gathered by a write callback. A null image or a libpng error
 * gives nullopt, never partial data.
 */
#include "hostreach/system/x11/png_image.h"

#include <png.h>

#include <csetjmp>

namespace deskhand {

namespace {

void append(png_structp png, png_bytep data, png_size_t size) {
    // The pointer is the vector registered with png_set_write_fn. libpng delivers the file in
    // several pieces, so each goes at the end.
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Must be passed although it does nothing: given a null flush function, libpng uses its default,
// which treats the io pointer as a FILE.
void noFlush(png_structp) {}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodePng(const QImage& image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> out;
    std::vector<png_const_bytep> rows(static_cast<std::size_t>(rgba.height()));
    // libpng reports errors by longjmp to here; nothing above owns anything it would skip.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::nullopt;
    }
    png_set_write_fn(png, &out, append, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rgba.width()),
                 static_cast<png_uint_32>(rgba.height()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    for (int y = 0; y < rgba.height(); ++y) {
        // Points into rgba without copying, so rgba must stay alive and unchanged until the rows
        // are written.
        rows[static_cast<std::size_t>(y)] = rgba.constScanLine(y);
    }
    png_write_info(png, info);
    png_write_rows(png, const_cast<png_bytepp>(rows.data()), static_cast<png_uint_32>(rows.size()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace deskhand
