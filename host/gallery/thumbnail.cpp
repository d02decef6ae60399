/*
 * Averages a grey image over square blocks and encodes the means as an 8-bit grey PNG, all in
 * memory. The overload that takes a PNG decodes it whole with libpng's simplified API and serves
 * its rows to the other overload, which does the shrinking and the encoding. That one asks for
 * rows in rising order and holds a single input row at a time, so a long chart costs it only the
 * thumbnail's own pixels.
 */
#include "host/gallery/thumbnail.h"

#include <png.h>

#include <algorithm>
#include <string>

namespace host {

std::vector<std::uint8_t> thumbnail_png(std::uint32_t width, std::uint64_t height, const RowReader& read) {
    if (width == 0 || height == 0) throw ThumbnailError("an empty chart has no thumbnail");
    // Rounded up, since rounding down would leave the result too wide: 1810 pixels give 2129 / 320
    // = 6 and a width of 302, where a factor of 5 would give 362.
    const std::uint32_t factor = (width + k_thumbnail_width - 1) / k_thumbnail_width;
    const std::uint32_t small_width = (width + factor - 1) / factor;
    const auto small_height = static_cast<std::uint32_t>((height + factor - 1) / factor);
    std::vector<std::uint8_t> small(static_cast<std::size_t>(small_width) * small_height);
    std::vector<std::uint8_t> row(width);
    std::vector<std::uint32_t> sums(small_width);
    for (std::uint32_t y = 0; y < small_height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const std::uint64_t first = std::uint64_t{y} * factor;
        const std::uint64_t last = std::min<std::uint64_t>(height, first + factor);
        for (std::uint64_t index = first; index < last; ++index) {
            read(index, row);
            for (std::uint32_t x = 0; x < width; ++x) sums[x / factor] += row[x];
        }
        const auto rows = static_cast<std::uint32_t>(last - first);
        for (std::uint32_t x = 0; x < small_width; ++x) {
            // Blocks at the right and bottom edges can be cut short, so the divisor is the number
            // of pixels really summed. With width 1810 and factor 6 the last block, x = 301,
            // covers columns 1806 to 1809 and counts 4 a row. Adding count / 2 below rounds to the
            // nearest grey.
            const std::uint32_t count = rows * (std::min(width, (x + 1) * factor) - x * factor);
            small[static_cast<std::size_t>(y) * small_width + x] = static_cast<std::uint8_t>((sums[x] + count / 2) / count);
        }
    }
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = small_width;
    out.height = small_height;
    out.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // Without a buffer libpng only reports the bytes needed in `size`; the second call writes
    // them.
    if (png_image_write_to_memory(&out, nullptr, &size, 0, small.data(), 0, nullptr) == 0) {
        throw ThumbnailError(std::string("the thumbnail cannot be made: ") + out.message);
    }
    std::vector<std::uint8_t> bytes(size);
    if (png_image_write_to_memory(&out, bytes.data(), &size, 0, small.data(), 0, nullptr) == 0) {
        throw ThumbnailError(std::string("the thumbnail cannot be made: ") + out.message);
    }
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> thumbnail_png(std::span<const std::uint8_t> chart_png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, chart_png.data(), chart_png.size()) == 0) {
        throw ThumbnailError(std::string("not a PNG: ") + image.message);
    }
    // Set between begin and finish: libpng converts to this format, and PNG_IMAGE_SIZE is worked
    // out from it, one byte a pixel.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        throw ThumbnailError(std::string("the PNG cannot be read: ") + image.message);
    }
    const std::uint32_t width = image.width;
    return thumbnail_png(width, image.height, [&](std::uint64_t index, std::span<std::uint8_t> row) {
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(index * width), width, row.begin());
    });
}

}  // namespace host
