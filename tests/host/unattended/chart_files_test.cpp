// Charts on the host's disk: the PNG's pixels, the set of files each chart
// is, and the names --out gives them.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/unattended/chart_files.h"
#include "support/png_read.h"
#include "support/runner.h"

namespace {

using test_support::TempDir;

// A picture file: the header's bytes, then rows with one pixel set at
// column row % 640.
std::vector<std::uint8_t> diagonal_file() {
    // The size is exact: 480 header bytes and 794 rows of 80 bytes make 64,000, so the last row
    // ends at the file's last byte.
    std::vector<std::uint8_t> file(64'000, 0);
    // These two bytes are also what the added-file test copies out and expects to read back as
    // "II".
    file[0] = file[1] = 'I';
    for (std::size_t row = 0; row < 794; ++row) {
        const std::size_t x = row % 640;
        // Eight pixels share a byte, the leftmost in the high bit. Row 650 has x = 10, so it sets
        // 0x20 in the second byte of its row, at 480 + 52,000 + 1.
        file[480 + row * 80 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    return file;
}

TEST(ChartFiles, PngShowsBitsOfOneBlackOnWhite) {
    const std::vector<std::uint8_t> png = host::chart_png(diagonal_file());
    // libpng's simplified reader needs the struct zeroed and its version set before the first
    // call, or it refuses to begin.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 794u);
    // Set after the header is read, because beginning the read fills in the file's own format.
    // Asking for grey makes libpng expand the pixels to one byte each, which is what the buffer
    // below is sized for.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> grey(640 * 794);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    // The first and last rows catch an offset at either end, and row 793 also covers the wrap,
    // with its black pixel at column 793 - 640 = 153. The assertion stops at the first wrong pixel
    // instead of printing thousands.
    for (std::size_t row : {0u, 1u, 300u, 793u}) {
        for (std::size_t x = 0; x < 640; ++x) {
            ASSERT_EQ(grey[row * 640 + x], x == row % 640 ? 0 : 255) << row << "," << x;
        }
    }
}

// One byte short of the full 64,000 is enough to be refused.
TEST(ChartFiles, RefusesAFileOfAnotherSize) {
    EXPECT_THROW(host::chart_png(std::vector<std::uint8_t>(63'999)), host::ChartFileError);
}

// Leaves `recorded` empty, so a set made from this chart has no station's files unless the test
// fills that in.
host::ReceivedChart chart_of(std::vector<std::uint8_t> picture_file) {
    host::ReceivedChart chart;
    chart.picture_file = std::move(picture_file);
    return chart;
}

// The program's chart alone (the recorder heard no phasing): its file and
// its rows.
TEST(ChartFiles, AProgramsChartIsItsFileAndItsRowsTogether) {
    const TempDir dir;
    const host::ChartFiles files(host::SetPlacement{});
    const host::PlacedSet placed = files.write({dir.path(), "noon"}, 1, chart_of(diagonal_file()));
    ASSERT_EQ(placed.paths.size(), 2u);
    EXPECT_EQ(placed.paths[0], dir / "noon.tif");
    EXPECT_EQ(test_support::read_bytes(dir / "noon.tif"), diagonal_file());
    // Compared with a fresh conversion of the same bytes; that the pixels themselves are right
    // rests on the PNG test above.
    EXPECT_EQ(test_support::read_bytes(dir / "noon-receiver.png"), host::chart_png(diagonal_file()));
}

// A station's chart of a few grey rows, as the recorder hands it over.
host::RecordedChart station_chart(const TempDir& dir) {
    // The row length given to the spool, the four values appended and `facts.width` have to agree.
    auto rows = std::make_shared<host::RowSpool>(dir.path(), 4);
    for (std::uint8_t y = 0; y < 3; ++y) {
        // The last pixel falls from 255 to 253 down the rows, so a row lost, repeated or out of
        // order shows in the pixels read back.
        const std::vector<std::uint8_t> row = {0, 85, 170, static_cast<std::uint8_t>(255 - y)};
        rows->append(row);
    }
    host::RecordedChart chart;
    // The chart shares ownership of the spool, which keeps the rows readable after this function
    // returns.
    chart.rows = rows;
    chart.facts.width = 4;
    chart.facts.lines = 3;
    chart.facts.lines_per_minute = 90;
    return chart;
}

// With the station's chart, which comes first: the three files together;
// the station's chart alone, just its own.
TEST(ChartFiles, TheStationsChartLeadsTheSet) {
    const TempDir dir;
    const TempDir spool;
    const host::ChartFiles files(host::SetPlacement{});
    host::ReceivedChart chart = chart_of(diagonal_file());
    chart.recorded = station_chart(spool);
    const host::PlacedSet placed = files.write({dir.path(), "noon"}, 1, chart);
    // The station's chart takes the plain .png name, which is why the program's rows carry
    // "-receiver" even when they are saved without it.
    EXPECT_EQ(placed.paths, (std::vector<std::filesystem::path>{dir / "noon.png", dir / "noon.tif",
                                                                dir / "noon-receiver.png"}));
    const test_support::ReadPng png = test_support::read_png(dir / "noon.png");
    EXPECT_EQ(png.width, 4u);
    EXPECT_EQ(png.height, 3u);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.grey, (std::vector<std::uint8_t>{0, 85, 170, 255, 0, 85, 170, 254, 0, 85, 170, 253}));
    EXPECT_EQ(png.text.at("lines_per_minute"), "90");
    EXPECT_EQ(png.text.at("lines"), "3");

    host::ReceivedChart alone;
    // There is no picture file here, and an empty one could not be turned into a PNG, so this flag
    // has to keep the program's two files out of the set.
    alone.received_by_program = false;
    alone.recorded = station_chart(spool);
    // The second argument asks for one bit a pixel: 0 and 85 come back as black, 170 and the
    // values from 253 up as white.
    const host::PlacedSet only = host::ChartFiles(host::SetPlacement{}, true).write({dir.path(), "dusk"}, 1, alone);
    EXPECT_EQ(only.paths, (std::vector<std::filesystem::path>{dir / "dusk.png"}));
    const test_support::ReadPng bilevel = test_support::read_png(dir / "dusk.png");
    EXPECT_EQ(bilevel.bit_depth, 1);
    EXPECT_EQ(bilevel.grey, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255}));
}

// A file added to the set goes in with the others and moves on with them.
TEST(ChartFiles, AnAddedFileJoinsEverySet) {
    const TempDir dir;
    // Only the added file's name is taken beforehand, which shows that names from `add` count when
    // a free number is looked for.
    std::ofstream(dir / "noon-notes.txt") << "yesterday's";
    host::ChartFiles files(host::SetPlacement{});
    // The maker is given the whole chart and returns the file's bytes. It takes two from the
    // picture file, so it must be used with charts that have one.
    files.add("-notes.txt", [](const host::ReceivedChart& chart) {
        return std::vector<std::uint8_t>(chart.picture_file.begin(), chart.picture_file.begin() + 2);
    });
    const host::PlacedSet placed = files.write({dir.path(), "noon"}, 1, chart_of(diagonal_file()));
    EXPECT_EQ(placed.number, 2);
    ASSERT_EQ(placed.paths.size(), 3u);
    EXPECT_EQ(placed.paths[2], dir / "noon-2-notes.txt");
    EXPECT_EQ(test_support::read_text_file(dir / "noon-2-notes.txt"), "II");
    EXPECT_EQ(test_support::read_text_file(dir / "noon-notes.txt"), "yesterday's");
    // The name noon.tif was free, but one clash moves every file of the set to the same number.
    EXPECT_FALSE(std::filesystem::exists(dir / "noon.tif"));
    // With no station's chart the .tif leads the set, and number 2 puts "-2" between the stem and
    // the extension.
    EXPECT_EQ(files.first_name(chart_of(diagonal_file()), "noon", 2), "noon-2.tif");
}

// A file that cannot be made keeps the whole set out.
TEST(ChartFiles, AFileThatCannotBeMadeWritesNothing) {
    const TempDir dir;
    const host::ChartFiles files(host::SetPlacement{});
    // Ten bytes could be written out as a .tif, but no PNG can be made from them. The folder must
    // still be empty afterwards, so the failure may not leave the first file behind.
    EXPECT_THROW(files.write({dir.path(), "noon"}, 1, chart_of(std::vector<std::uint8_t>(10))),
                 host::ChartFileError);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// One value of --out and the folder and stem expected from it; a refused case has nullptr for
// both.
struct OutCase {
    const char* name;
    const char* out;
    const char* dir;   // nullptr: refused as a folder
    const char* stem;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in failures instead
// of the struct's raw bytes.
void PrintTo(const OutCase& c, std::ostream* out) { *out << c.name; }

class OutNameTest : public testing::TestWithParam<OutCase> {};

TEST_P(OutNameTest, NamesTheSameFilesWhicheverIsGiven) {
    const OutCase& c = GetParam();
    // Refused cases must leave here, since comparing a path or string with a null pointer below
    // would be undefined.
    if (c.dir == nullptr) {
        EXPECT_THROW(host::chart_name_from_out(c.out), host::UsageError);
        return;
    }
    const host::ChartName name = host::chart_name_from_out(c.out);
    EXPECT_EQ(name.dir, c.dir);
    EXPECT_EQ(name.stem, c.stem);
}

// A .tif or .png ending is dropped whatever its case, while the stem keeps its own; .wav is not an
// ending of the set's, so it stays in the stem. The /tmp case relies on that folder existing on
// the host. The names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outs, OutNameTest,
    testing::Values(OutCase{"tif", "out/noon.tif", "out", "noon"},
                    OutCase{"png", "out/noon.png", "out", "noon"},
                    OutCase{"upper_case", "NOON.TIF", "", "NOON"},
                    OutCase{"bare", "out/noon", "out", "noon"},
                    OutCase{"other_extension_kept", "out/noon.wav", "out", "noon.wav"},
                    OutCase{"trailing_slash", "out/", nullptr, nullptr},
                    OutCase{"dot", ".", nullptr, nullptr},
                    OutCase{"dot_dot", "out/..", nullptr, nullptr},
                    OutCase{"an_existing_folder", "/tmp", nullptr, nullptr}),
    [](const testing::TestParamInfo<OutCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
