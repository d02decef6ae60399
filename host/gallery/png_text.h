// The text chunks of a chart's PNG (its facts: start, lines per minute,
// IOC ...), read by walking the file's chunks without decoding a pixel.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace host {

// tEXt chunks and uncompressed iTXt chunks, in the file's order, their
// text as UTF-8. None for a file that cannot be read or is not a PNG; a
// symbolic link is not followed.
std::vector<std::pair<std::string, std::string>> read_png_text(const std::filesystem::path& path);

}  // namespace host
