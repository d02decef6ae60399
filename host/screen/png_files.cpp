/*
 * Encodes images as PNG in memory and passes the finished bytes to write_file_set for saving. RGB
 * images go through libpng's simplified interface, 1-bit pictures through its older one, which
 * hands its output piece by piece to a callback. A libpng error and a FileSetError both reach the
 * caller as PngError.
 */
#include "host/screen/png_files.h"

#include <png.h>

#include "host/output/file_set.h"

namespace host {

std::vector<std::uint8_t> rgb_png(const pc::RgbImage& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    // With this format and the row stride of 0 passed below, libpng takes the rows as packed:
    // three bytes a pixel and no padding between rows.
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    std::vector<std::uint8_t> out;
    // The first call measures, the second writes.
    if (png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) {
        out.resize(size);
        if (png_image_write_to_memory(&png, out.data(), &size, 0, image.rgb.data(), 0, nullptr)) {
            // The call has set size to the bytes really written, so the vector is fitted to that.
            out.resize(size);
            return out;
        }
    }
    const std::string reason = png.message;
    png_image_free(&png);
    throw PngError("cannot make the PNG: " + reason);
}

namespace {

// The io pointer is the vector that bilevel_png gave to png_set_write_fn, so it has to outlive the
// writing.
void append_to(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// libpng reports errors by longjmp; the structures are released here
// whichever way it ends.
struct BilevelWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Runs for the early throws too, as libpng passes over a pointer that is still null.
    ~BilevelWriter() { png_destroy_write_struct(&png, &info); }
};

}  // namespace

std::vector<std::uint8_t> bilevel_png(int width, int rows, std::span<const std::uint8_t> bits) {
    // Each row starts on a new byte: 10 pixels take 2 bytes. The caller's bits must cover rows
    // times this, since libpng follows the row pointers without knowing where the buffer ends.
    const auto row_bytes = static_cast<std::size_t>((width + 7) / 8);
    // In a greyscale PNG 0 is black: the picture's bits inverted.
    std::vector<std::uint8_t> grey(bits.begin(), bits.end());
    for (std::uint8_t& byte : grey) byte = static_cast<std::uint8_t>(~byte);
    std::vector<png_bytep> row_pointers;
    for (int row = 0; row < rows; ++row) {
        row_pointers.push_back(grey.data() + static_cast<std::size_t>(row) * row_bytes);
    }

    std::vector<std::uint8_t> out;
    BilevelWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (writer.png == nullptr) throw PngError("cannot make the PNG: out of memory");
    writer.info = png_create_info_struct(writer.png);
    if (writer.info == nullptr) throw PngError("cannot make the PNG: out of memory");
    // An error in the calls below jumps back here with a nonzero value. The vectors and the writer
    // are built before this point, so the throw releases them in the usual way.
    if (setjmp(png_jmpbuf(writer.png))) throw PngError("cannot make the PNG");
    png_set_write_fn(writer.png, &out, append_to, nullptr);
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(rows), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer.png, writer.info);
    png_write_image(writer.png, row_pointers.data());
    png_write_end(writer.png, nullptr);
    return out;
}

std::filesystem::path save_new_png(const std::filesystem::path& dir, const std::string& stem,
                                   std::vector<std::uint8_t> png) {
    const std::vector<SetFile> files{{".png", std::move(png)}};
    try {
        // The set holds a single file, so the first path is the name it was saved under.
        return write_file_set(dir, stem, 1, files, SetPlacement{}).paths.front();
    } catch (const FileSetError& error) {
        throw PngError(error.what());
    }
}

}  // namespace host
