#include "host/screen/png_files.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace host {

std::string write_rgb_png(const std::filesystem::path& path, const pc::RgbImage& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) return {};
    const std::string reason = png.message;
    png_image_free(&png);
    return reason;
}

namespace {

// libpng reports errors by longjmp; the file and structures are released
// here whichever way it ends.
struct BilevelWriter {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~BilevelWriter() {
        png_destroy_write_struct(&png, &info);
        if (file != nullptr) std::fclose(file);
    }
};

}  // namespace

std::string write_bilevel_png(const std::filesystem::path& path, int width, int rows,
                              std::span<const std::uint8_t> bits) {
    const auto row_bytes = static_cast<std::size_t>((width + 7) / 8);
    // In a greyscale PNG 0 is black: the picture's bits inverted.
    std::vector<std::uint8_t> grey(bits.begin(), bits.end());
    for (std::uint8_t& byte : grey) byte = static_cast<std::uint8_t>(~byte);
    std::vector<png_bytep> row_pointers;
    for (int row = 0; row < rows; ++row) {
        row_pointers.push_back(grey.data() + static_cast<std::size_t>(row) * row_bytes);
    }

    BilevelWriter writer;
    writer.file = std::fopen(path.c_str(), "wb");
    if (writer.file == nullptr) return "cannot create the file";
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (writer.png == nullptr) return "out of memory";
    writer.info = png_create_info_struct(writer.png);
    if (writer.info == nullptr) return "out of memory";
    if (setjmp(png_jmpbuf(writer.png))) return "cannot write the file";
    png_init_io(writer.png, writer.file);
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(rows), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer.png, writer.info);
    png_write_image(writer.png, row_pointers.data());
    png_write_end(writer.png, nullptr);
    if (std::fflush(writer.file) != 0) return "cannot write the file";
    return {};
}

}  // namespace host
