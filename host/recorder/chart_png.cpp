#include "host/recorder/chart_png.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

namespace host {

namespace {

struct Output {
    const BytePut* put = nullptr;
    int error = 0;
    std::string message;
};

void put_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    out->error = (*out->put)(std::span<const std::uint8_t>(data, length));
    if (out->error != 0) png_error(png, "write failed");
}

void no_flush(png_structp) {}

void libpng_error(png_structp png, png_const_charp message) {
    auto* out = static_cast<Output*>(png_get_error_ptr(png));
    if (out->message.empty()) out->message = message;
    png_longjmp(png, 1);
}

void libpng_warning(png_structp, png_const_charp) {}

// False, with the reason in `out`, where the spool cannot be read.
bool read_row(const RowSpool& rows, std::uint64_t y, std::vector<std::uint8_t>& row, Output& out) {
    try {
        rows.read(y, row);
        return true;
    } catch (const RowSpoolError& error) {
        out.error = EIO;
        out.message = error.what();
        return false;
    }
}

// Everything that libpng may jump out of: no object with a destructor
// lives here.
int write_png(const RowSpool& rows, const std::vector<ChartFact>& facts, bool bilevel,
              Output& out, std::vector<std::uint8_t>& row, std::vector<std::string>& texts,
              std::vector<png_text>& chunks) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, libpng_error, libpng_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        out.message = "out of memory";
        return ENOMEM;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return out.error != 0 ? out.error : EIO;
    }
    png_set_write_fn(png, &out, put_bytes, no_flush);
    // A chart is long runs of one grey, paper or ink, and noise where the
    // signal was weak: run-length coding at zlib's fastest level, with no
    // filter, made the test chart's file smaller than the default
    // (adaptive filters, level 6) did, in a fifth of the time.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, rows.width(), static_cast<png_uint_32>(rows.rows()), bilevel ? 1 : 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    for (std::size_t i = 0; i < facts.size(); ++i) {
        png_text& chunk = chunks[i];
        // Text beyond ASCII (a schedule's contents) goes as UTF-8, in iTXt.
        const bool ascii = std::all_of(texts[i].begin(), texts[i].end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        chunk.compression = ascii ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        chunk.key = const_cast<char*>(facts[i].name.c_str());
        chunk.text = const_cast<char*>(texts[i].c_str());
    }
    png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
    png_write_info(png, info);
    // One byte a pixel, 0 or 1, packed 8 to a byte by libpng.
    if (bilevel) png_set_packing(png);
    for (std::uint64_t y = 0; y < rows.rows(); ++y) {
        if (!read_row(rows, y, row, out)) png_error(png, "read failed");
        if (bilevel) {
            for (std::uint8_t& pixel : row) pixel = pixel >= 128 ? 1 : 0;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

}  // namespace

int write_chart_png(const RowSpool& rows, const ChartFacts& facts, bool bilevel, const BytePut& put,
                    std::string& error, const std::vector<ChartFact>& more) {
    if (rows.rows() == 0 || rows.rows() > PNG_UINT_31_MAX) {
        error = "a chart of " + std::to_string(rows.rows()) + " lines cannot be a PNG";
        return EINVAL;
    }
    std::vector<ChartFact> list = chart_facts(facts);
    list.insert(list.end(), more.begin(), more.end());
    list.push_back({"Software", std::string("velmoranth")});
    std::vector<std::string> texts;
    for (const ChartFact& fact : list) texts.push_back(fact.text());
    std::vector<png_text> chunks(list.size());
    std::vector<std::uint8_t> row(rows.width());
    Output out;
    out.put = &put;
    const int result = write_png(rows, list, bilevel, out, row, texts, chunks);
    if (result != 0) error = out.message;
    return result;
}

}  // namespace host
