// A received chart on the host's disk: a set of files that appear together
// or not at all (host/output/file_set.h), by default the station's chart
// as the recorder made it (8-bit grey, its facts in text chunks) as
// STEM.png, the program's own 64,000-byte picture file (TIFF header and
// 794 rows) as STEM.tif and the same rows as a 1-bit PNG, black on white,
// as STEM-receiver.png; a chart that only one of them heard has only its
// files. Another file joins every chart's set with one call:
//
//     files.add("-notes.txt", [](const ReceivedChart& chart) { return ...bytes...; });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/output/file_set.h"
#include "host/unattended/received_chart.h"

namespace host {

inline constexpr std::uint32_t k_chart_width = 640;
inline constexpr std::uint32_t k_chart_rows = 794;

// A chart that could not be written, in one line.
class ChartFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The rows of a picture file as a PNG: bits of 1 black. Throws ChartFileError.
std::vector<std::uint8_t> chart_png(std::span<const std::uint8_t> picture_file);

// One file of a chart's set, made from the chart.
using ChartFileMaker = std::function<std::vector<std::uint8_t>(const ReceivedChart&)>;
// Or the file itself, written in pieces where it is large; none where the
// chart has nothing for it.
using ChartSetFileMaker = std::function<std::optional<SetFile>(const ReceivedChart&)>;

// Where a chart's files go: the folder, and the stem their names start with.
struct ChartName {
    std::filesystem::path dir;
    std::string stem;
};

// --out PATH.tif, PATH.png or PATH: each the same set of files, named from
// PATH. Throws UsageError when it names a folder.
ChartName chart_name_from_out(const std::filesystem::path& out);

class ChartFiles {
public:
    // STEM.png, STEM.tif and STEM-receiver.png; with `bilevel` the
    // station's chart is black and white, 1 bit a pixel.
    explicit ChartFiles(SetPlacement placement, bool bilevel = false);

    // One more file in every chart's set: STEM followed by `suffix`.
    void add(std::string suffix, ChartFileMaker make);
    void add(std::string suffix, ChartSetFileMaker make);

    // The chart's set as numbered_stem(stem, N) and the suffixes, N from
    // `number` on (see write_file_set). Throws ChartFileError; nothing of
    // the set is left then.
    PlacedSet write(const ChartName& name, int number, const ReceivedChart& chart) const;

    // Before the first sample is read: the folder can take the set's
    // names, and with overwrite the first set's names can be replaced.
    // Throws UsageError, its text starting with `option`.
    void check_before_start(const std::string& option, const ChartName& name) const;

    // The first name of the chart's set that `number` would have, without
    // a folder.
    std::string first_name(const ReceivedChart& chart, const std::string& stem, int number) const;

private:
    struct Maker {
        std::string suffix;
        ChartSetFileMaker make;
    };
    std::vector<Maker> makers_;
    SetPlacement placement_;
};

}  // namespace host
