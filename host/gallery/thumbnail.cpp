#include "host/gallery/thumbnail.h"

#include <png.h>

#include <string>

namespace host {

std::vector<std::uint8_t> thumbnail_png(std::span<const std::uint8_t> chart_png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, chart_png.data(), chart_png.size()) == 0) {
        throw ThumbnailError(std::string("not a PNG: ") + image.message);
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        throw ThumbnailError(std::string("the PNG cannot be read: ") + image.message);
    }
    const std::uint32_t width = image.width;
    const std::uint32_t height = image.height;
    const std::uint32_t factor = (width + k_thumbnail_width - 1) / k_thumbnail_width;
    const std::uint32_t small_width = (width + factor - 1) / factor;
    const std::uint32_t small_height = (height + factor - 1) / factor;
    std::vector<std::uint8_t> small(static_cast<std::size_t>(small_width) * small_height);
    for (std::uint32_t y = 0; y < small_height; ++y) {
        for (std::uint32_t x = 0; x < small_width; ++x) {
            std::uint32_t sum = 0;
            std::uint32_t count = 0;
            for (std::uint32_t row = y * factor; row < std::min(height, (y + 1) * factor); ++row) {
                for (std::uint32_t column = x * factor; column < std::min(width, (x + 1) * factor); ++column) {
                    sum += pixels[static_cast<std::size_t>(row) * width + column];
                    ++count;
                }
            }
            small[static_cast<std::size_t>(y) * small_width + x] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = small_width;
    out.height = small_height;
    out.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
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

}  // namespace host
