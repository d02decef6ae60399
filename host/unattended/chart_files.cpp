/*
 * Makes the files of one received chart and hands them to write_file_set as one set. The
 * constructor registers makers, each a suffix with a function that returns a file, or nothing
 * where the chart has none. Their order is the order of the set and settles what first_name
 * answers. check_before_start looks at names and the folder without running a maker; write runs
 * them on the received chart.
 */
#include "host/unattended/chart_files.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>

#include "files/picture_buffer.h"
#include "host/cli/in_quotes.h"
#include "host/cli/options.h"
#include "host/recorder/chart_png.h"

namespace host {

namespace {

constexpr std::size_t k_row_bytes = k_chart_width / 8;

// The longest chart number a folder's name length is checked for.
constexpr std::string_view k_number_room = "-99";

// libpng's write callback: the pointer it gets back is the vector chart_png registered, which
// grows by each piece.
void append_to(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// chart_png reads 794 rows of 80 bytes, 63,520 in all, after the header without further bounds
// checks, so a file of another size must be refused first.
void check_size(std::span<const std::uint8_t> picture_file) {
    if (picture_file.size() != velmoranth::k_picture_file_bytes) {
        throw ChartFileError("the saved picture file has " + std::to_string(picture_file.size()) +
                             " bytes, not 64,000");
    }
}

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can have.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::vector<std::uint8_t> chart_png(std::span<const std::uint8_t> picture_file) {
    check_size(picture_file);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> row(k_row_bytes);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // Stays null when either structure could not be made, so the one test below covers both and
    // setjmp is not reached without a png.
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
    // Row y starts 80 * y bytes after the header: the last, 793, at 63,440.
    for (std::uint32_t y = 0; y < k_chart_rows; ++y) {
        const auto* start = picture_file.data() + velmoranth::k_header_bytes + y * k_row_bytes;
        std::copy(start, start + k_row_bytes, row.begin());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

ChartName chart_name_from_out(const std::filesystem::path& out) {
    const std::string text = out.string();
    const std::string name = out.filename().string();
    // With an error code, a path that does not exist or cannot be examined counts as no folder
    // instead of throwing.
    std::error_code ignored;
    if (text.empty() || name.empty() || name == "." || name == ".." ||
        std::filesystem::is_directory(out, ignored)) {
        throw UsageError("--out " + in_quotes(text) +
                         " names a folder: give the charts' name in it, as PATH.tif");
    }
    const std::string extension = lower(out.extension().string());
    // Only these two extensions are cut off, in either case: "map.PNG" gives the stem "map", while
    // "map.v2" stays whole.
    const bool known = extension == ".tif" || extension == ".png";
    return {out.parent_path(), known ? out.stem().string() : name};
}

ChartFiles::ChartFiles(SetPlacement placement, bool bilevel) : placement_(std::move(placement)) {
    add(".png", [bilevel](const ReceivedChart& chart) -> std::optional<SetFile> {
        if (!chart.recorded) return std::nullopt;
        // The writer may run after this maker has returned, so it holds copies of the station's
        // record and the listed facts, not a reference to the chart.
        SetFile file(".png");
        // Row by row from its spool, however long the chart.
        file.write = [station = *chart.recorded, listed = chart.listed, bilevel](const FilePut& put,
                                                                                std::string& error) {
            return write_chart_png(*station.rows, station.facts, bilevel, put, error, listed);
        };
        return file;
    });
    // Wraps a maker of bytes so that a chart the program did not receive, which has no picture
    // file, gives no file instead of a size error. The suffix is left empty because write sets it.
    const auto program_file = [](ChartFileMaker make) {
        return [make](const ReceivedChart& chart) -> std::optional<SetFile> {
            if (!chart.received_by_program) return std::nullopt;
            return SetFile("", make(chart));
        };
    };
    add(".tif", program_file([](const ReceivedChart& chart) {
        check_size(chart.picture_file);
        return chart.picture_file;
    }));
    add("-receiver.png",
        program_file([](const ReceivedChart& chart) { return chart_png(chart.picture_file); }));
}

// The maker's return type picks the overload: bytes come here and always make a file, an optional
// SetFile goes to the other.
void ChartFiles::add(std::string suffix, ChartFileMaker make) {
    makers_.push_back({std::move(suffix), [make](const ReceivedChart& chart) -> std::optional<SetFile> {
                           return SetFile("", make(chart));
                       }});
}

void ChartFiles::add(std::string suffix, ChartSetFileMaker make) {
    makers_.push_back({std::move(suffix), std::move(make)});
}

// Every maker runs before write_file_set is called, so one that throws, as on a wrong picture
// size, leaves nothing written. Its ChartFileError passes straight through; only a FileSetError is
// turned into one here.
PlacedSet ChartFiles::write(const ChartName& name, int number, const ReceivedChart& chart) const {
    std::vector<SetFile> files;
    for (const Maker& maker : makers_) {
        std::optional<SetFile> file = maker.make(chart);
        if (!file) continue;
        file->suffix = maker.suffix;
        files.push_back(std::move(*file));
    }
    try {
        return write_file_set(name.dir, name.stem, number, files, placement_);
    } catch (const FileSetError& error) {
        throw ChartFileError(error.what());
    }
}

// The length checked is the stem, room for a number and the longest suffix: "map" with "-99" and
// "-receiver.png" is 3 + 3 + 13 = 19 characters.
void ChartFiles::check_before_start(const std::string& option, const ChartName& name) const {
    std::size_t longest = 0;
    for (const Maker& maker : makers_) {
        longest = std::max(longest, name.stem.size() + k_number_room.size() + maker.suffix.size());
    }
    if (const std::string problem = output_folder_problem(name.dir, longest); !problem.empty()) {
        throw UsageError(option + ": " + problem);
    }
    // Without overwrite nothing is replaced, so names already taken are no problem here.
    if (!placement_.overwrite) return;
    for (const Maker& maker : makers_) {
        const std::string problem = replace_problem(name.dir / (name.stem + maker.suffix), placement_);
        if (!problem.empty()) throw UsageError(option + ": " + problem);
    }
}

// A chart with a station's record gets ".png", one only the program received ".tif". Makers are
// really run to find out, so a picture file of the wrong size can throw ChartFileError here too.
std::string ChartFiles::first_name(const ReceivedChart& chart, const std::string& stem,
                                   int number) const {
    const auto first = std::find_if(makers_.begin(), makers_.end(),
                                    [&chart](const Maker& maker) { return maker.make(chart).has_value(); });
    return numbered_stem(stem, number) + (first != makers_.end() ? first->suffix : "");
}

}  // namespace host
