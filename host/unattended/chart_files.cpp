#include "host/unattended/chart_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <optional>

#include "files/picture_buffer.h"
#include "platform/pc/atomic_file.h"

namespace host {

namespace {

constexpr std::size_t k_row_bytes = k_chart_width / 8;

std::string errno_text(int error) { return std::strerror(error); }

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

void append_to(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A temporary beside `target`, written whole and on the disk: its name, or
// a ChartFileError.
std::filesystem::path write_temporary(const std::filesystem::path& target,
                                      std::span<const std::uint8_t> bytes) {
    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    std::string name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(name.data());
    if (fd < 0) throw ChartFileError("cannot write " + target.string() + ": " + errno_text(errno));
    // mkstemp makes it private; a chart is as readable as any new file.
    int error = fchmod(fd, 0666 & ~current_umask()) == 0 ? 0 : errno;
    std::size_t done = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written == 0) {
            error = ENOSPC;
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(name.c_str());
        throw ChartFileError("cannot write " + target.string() + ": " + errno_text(error));
    }
    return name;
}

void replace_with(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    const int error = pc::write_file_atomically(target, bytes);
    if (error != 0) throw ChartFileError("cannot write " + target.string() + ": " + errno_text(error));
}

// The temporary under `target`'s name unless that is taken: true when it
// went in. A hard link never replaces an existing name.
bool link_if_free(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    if (::link(temporary.c_str(), target.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    throw ChartFileError("cannot write " + target.string() + ": " + errno_text(errno));
}

void check_size(std::span<const std::uint8_t> picture_file) {
    if (picture_file.size() != velmoranth::k_picture_file_bytes) {
        throw ChartFileError("the saved picture file has " + std::to_string(picture_file.size()) +
                             " bytes, not 64,000");
    }
}

}  // namespace

std::vector<std::uint8_t> chart_png(std::span<const std::uint8_t> picture_file) {
    check_size(picture_file);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> row(k_row_bytes);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports its failures by a jump back here; everything it could
    // skip past is made above.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw ChartFileError("cannot make the PNG");
    }
    png_set_write_fn(png, &out, append_to, nullptr);
    png_set_IHDR(png, info, k_chart_width, k_chart_rows, 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG's grey 0 is black; the file's bits of 1 are.
    png_set_invert_mono(png);
    for (std::uint32_t y = 0; y < k_chart_rows; ++y) {
        const auto* start = picture_file.data() + velmoranth::k_header_bytes + y * k_row_bytes;
        std::copy(start, start + k_row_bytes, row.begin());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::filesystem::path numbered_chart_path(const std::filesystem::path& first, int number) {
    if (number <= 1) return first;
    std::filesystem::path path = first;
    path.replace_filename(first.stem().string() + "-" + std::to_string(number) +
                          first.extension().string());
    return path;
}

ChartPaths write_chart(const std::filesystem::path& tif,
                       std::span<const std::uint8_t> picture_file) {
    const std::vector<std::uint8_t> png = chart_png(picture_file);
    ChartPaths paths{tif, std::filesystem::path(tif).replace_extension(".png")};
    replace_with(paths.tif, picture_file);
    replace_with(paths.png, png);
    return paths;
}

ChartPaths write_new_chart(const std::filesystem::path& dir, const std::string& stem,
                           std::span<const std::uint8_t> picture_file) {
    const std::vector<std::uint8_t> png = chart_png(picture_file);
    const std::filesystem::path tif_temporary = write_temporary(dir / (stem + ".tif"), picture_file);
    std::optional<std::filesystem::path> png_temporary;
    try {
        png_temporary = write_temporary(dir / (stem + ".png"), png);
        for (int number = 1;; ++number) {
            const std::string name = number == 1 ? stem : stem + "-" + std::to_string(number);
            ChartPaths paths{dir / (name + ".tif"), dir / (name + ".png")};
            if (!link_if_free(tif_temporary, paths.tif)) continue;
            if (!link_if_free(*png_temporary, paths.png)) {
                ::unlink(paths.tif.c_str());
                continue;
            }
            ::unlink(tif_temporary.c_str());
            ::unlink(png_temporary->c_str());
            return paths;
        }
    } catch (...) {
        ::unlink(tif_temporary.c_str());
        if (png_temporary) ::unlink(png_temporary->c_str());
        throw;
    }
}

}  // namespace host
