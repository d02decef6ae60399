// The charts in an autosave folder: the sets of files the receiver wrote
// (STEM.png, STEM.tif, STEM-receiver.png, STEM-thumb.png), found by the
// names it gives them, YYYYMMDD-HHMMSSZ and YYYYMMDD-HHMMZ_CALL_CONTENTS
// with -2, -3 ... where a name was taken. Only regular files in the
// folder itself are taken: never a symbolic link, a device or a folder,
// and nothing else the folder holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr std::string_view k_thumbnail_suffix = "-thumb.png";

struct ChartSetFile {
    std::string name;  // in the folder
    std::uint64_t bytes = 0;
    std::chrono::system_clock::time_point modified;
};

struct ChartSet {
    std::string stem;
    std::vector<ChartSetFile> files;  // in order of their names
    std::chrono::system_clock::time_point modified;  // its newest file's
    std::uint64_t bytes = 0;

    // The file named STEM + `suffix`, if the set has it.
    const ChartSetFile* file(std::string_view suffix) const;
};

// The stem of one of the receiver's chart files, or none for any other name.
std::optional<std::string> chart_stem_of(std::string_view file_name);

// The folder's chart sets, newest first. A folder that cannot be read
// has none.
std::vector<ChartSet> list_chart_sets(const std::filesystem::path& dir);

}  // namespace host
