// A PNG file as the tests look at it: its size, depth, grey pixels (one
// byte each, 0 to 255 whatever the depth) and text chunks.
#pragma once

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

// Decodes a whole PNG through libpng into plain values, so that a test can compare pixels without
// caring how the file stored them. read_png fills one ReadPng in file order: the header, then the
// pixels turned into one grey byte each, then the text chunks. The width and height it stores also
// give the layout of the grey vector, so at() needs x below width and y below height.
struct ReadPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    std::vector<std::uint8_t> grey;  // row by row, 0 black to 255 white
    std::map<std::string, std::string> text;
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return grey[std::size_t{y} * width + x]; }
};

inline ReadPng read_png(const std::filesystem::path& path) {
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot open " + path.string());
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    ReadPng result;
    // A fatal libpng error in the calls below jumps back here, which turns a damaged file into an
    // exception once the libpng structures are freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &end);
        throw std::runtime_error("not a PNG that libpng reads: " + path.string());
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    result.width = png_get_image_width(png, info);
    result.height = png_get_image_height(png, info);
    // Depth and colour type are read before the conversions are set up, so they describe the file
    // and not the grey bytes.
    result.bit_depth = png_get_bit_depth(png, info);
    result.colour_type = png_get_color_type(png, info);
    png_set_expand(png);  // 1 bit to 8
    png_set_strip_16(png);
    // The 1 converts colour without a warning or error, and the negative weights select libpng's
    // defaults.
    png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    png_read_update_info(png, info);
    result.grey.resize(std::size_t{result.width} * result.height);
    for (std::uint32_t y = 0; y < result.height; ++y) {
        png_read_row(png, &result.grey[std::size_t{y} * result.width], nullptr);
    }
    png_read_end(png, end);
    // Text stored before the pixels is in info, text after them in end; a repeated key keeps its
    // last value.
    for (png_infop chunks : {info, end}) {
        png_textp texts = nullptr;
        const int count = png_get_text(png, chunks, &texts, nullptr);
        for (int i = 0; i < count; ++i) result.text[texts[i].key] = texts[i].text;
    }
    png_destroy_read_struct(&png, &info, &end);
    return result;
}

}  // namespace test_support
