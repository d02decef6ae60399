// The autosave folder as a gallery: which files are the receiver's
// charts, their thumbnails and facts, and the folder kept for months.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host/gallery/chart_sets.h"
#include "host/gallery/keep.h"
#include "host/gallery/png_text.h"
#include "host/gallery/thumbnail.h"
#include "support/runner.h"

namespace {

using test_support::TempDir;
using namespace std::chrono_literals;

void write_file(const std::filesystem::path& path, std::size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// The file's time set `age` back from now.
void age_file(const std::filesystem::path& path, std::chrono::hours age) {
    const auto when = std::chrono::system_clock::now() - age;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A folder as a station leaves it, with what else a listener keeps there.
struct Folder {
    TempDir dir;
    Folder() {
        for (const char* name : {"20261221-061530Z.tif", "20261221-061530Z.png", "20261221-061530Z-thumb.png",
                                 "20261221-0600Z_GYA_Surface-analysis.png", "20261221-0600Z_GYA_Surface-analysis.tif",
                                 "20261221-0600Z_GYA_Surface-analysis-2.png", "20261220-0600Z_GYA_Sea-state.png",
                                 "20261220-0600Z_GYA_Sea-state-receiver.png", "notes.txt", "2026.png",
                                 ".velmoranth-AbC123", "20261221-061530Z.png.bak"}) {
            write_file(dir / name, 1000);
        }
        std::filesystem::create_symlink("/etc/passwd", dir / "20261219-000000Z.png");
        std::filesystem::create_directory(dir / "20261218-000000Z.png");
    }
};

std::vector<std::string> stems(const std::vector<host::ChartSet>& sets) {
    std::vector<std::string> names;
    for (const auto& set : sets) names.push_back(set.stem);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ChartSets, AreTheReceiversFilesByTheirNamesAndNothingElse) {
    Folder folder;
    const auto sets = host::list_chart_sets(folder.dir.path());
    EXPECT_EQ(stems(sets), (std::vector<std::string>{"20261220-0600Z_GYA_Sea-state", "20261221-0600Z_GYA_Surface-analysis",
                                                     "20261221-0600Z_GYA_Surface-analysis-2", "20261221-061530Z"}))
        << "no link, folder or other file";
    const auto timestamped = std::find_if(sets.begin(), sets.end(), [](const auto& s) { return s.stem == "20261221-061530Z"; });
    ASSERT_EQ(timestamped->files.size(), 3u);
    EXPECT_NE(timestamped->file(host::k_thumbnail_suffix), nullptr);
    EXPECT_EQ(timestamped->bytes, 3000u);
}

struct KeepCase {
    const char* name;
    std::optional<int> days;
    std::optional<std::uint64_t> bytes;
    std::vector<std::string> left;  // stems
};

void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.name; }

class KeepFolder : public testing::TestWithParam<KeepCase> {};

TEST_P(KeepFolder, RemovesTheOldestChartsWholeAndNothingElse) {
    const KeepCase& c = GetParam();
    Folder folder;
    const auto& dir = folder.dir;
    for (const char* name : {"20261220-0600Z_GYA_Sea-state.png", "20261220-0600Z_GYA_Sea-state-receiver.png"}) {
        age_file(dir / name, 24h * 40);
    }
    age_file(dir / "20261221-0600Z_GYA_Surface-analysis.png", 24h * 2);
    age_file(dir / "20261221-0600Z_GYA_Surface-analysis.tif", 24h * 2);
    age_file(dir / "20261221-0600Z_GYA_Surface-analysis-2.png", 24h * 1);
    host::KeepPolicy policy;
    if (c.days) policy.age = std::chrono::hours{24 * *c.days};
    policy.bytes = c.bytes;
    host::keep_folder(dir.path(), policy, std::chrono::system_clock::now(), "20261221-0600Z_GYA_Surface-analysis");
    EXPECT_EQ(stems(host::list_chart_sets(dir.path())), c.left);
    for (const char* other : {"notes.txt", "2026.png", ".velmoranth-AbC123", "20261221-061530Z.png.bak"}) {
        EXPECT_TRUE(std::filesystem::exists(dir / other)) << other;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "20261219-000000Z.png"));
    EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
}

INSTANTIATE_TEST_SUITE_P(
    Gallery, KeepFolder,
    testing::Values(
        KeepCase{"ByAge", 30, {},
                 {"20261221-0600Z_GYA_Surface-analysis", "20261221-0600Z_GYA_Surface-analysis-2", "20261221-061530Z"}},
        KeepCase{"ByAgeNeverTheChartJustSaved", 1, {},
                 {"20261221-0600Z_GYA_Surface-analysis", "20261221-061530Z"}},
        // Eight files of 1,000 bytes down to 5,000: the oldest go first, the spared one stays.
        KeepCase{"BySize", {}, 5000, {"20261221-0600Z_GYA_Surface-analysis", "20261221-061530Z"}},
        KeepCase{"WithinBoth", 60, 100000,
                 {"20261220-0600Z_GYA_Sea-state", "20261221-0600Z_GYA_Surface-analysis",
                  "20261221-0600Z_GYA_Surface-analysis-2", "20261221-061530Z"}}),
    [](const testing::TestParamInfo<KeepCase>& case_info) { return std::string(case_info.param.name); });

// A grey PNG of `width` x `height`, pixel (x, y) = (x + y) % 256, with texts.
std::vector<std::uint8_t> grey_png(std::uint32_t width, std::uint32_t height,
                                  const std::vector<std::pair<std::string, std::string>>& texts = {}) {
    std::vector<std::uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>((x + y) % 256);
        png_write_row(png, row.data());
    }
    // The facts after the rows, as a chart known only at its end gives them.
    std::vector<png_text> chunks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<char*>(texts[i].first.c_str());
        chunks[i].text = const_cast<char*>(texts[i].second.c_str());
    }
    png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

std::vector<std::uint8_t> read_grey(std::span<const std::uint8_t> bytes, std::uint32_t& width, std::uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    width = image.width;
    height = image.height;
    return pixels;
}

TEST(Thumbnail, IsTheChartShrunkByAWholeFactorEachPixelItsBlocksMean) {
    std::uint32_t width = 0, height = 0;
    const auto small = read_grey(host::thumbnail_png(grey_png(1809, 1001)), width, height);
    EXPECT_EQ(width, 302u);   // a factor of 6: 1809 / 6, rounded up
    EXPECT_EQ(height, 167u);  // 1001 / 6, rounded up
    // The block at (1, 1): x and y 6..11, (x + y) from 12 to 22, mean 17.
    EXPECT_EQ(small[1 * width + 1], 17);
    EXPECT_THROW(host::thumbnail_png(std::vector<std::uint8_t>(100, 7)), host::ThumbnailError);
    // From the rows one at a time, as a chart's spool gives them: the same thumbnail.
    const auto from_rows = host::thumbnail_png(1809, 1001, [](std::uint64_t y, std::span<std::uint8_t> row) {
        for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<std::uint8_t>((x + y) % 256);
    });
    EXPECT_EQ(from_rows, host::thumbnail_png(grey_png(1809, 1001)));
    EXPECT_THROW(host::thumbnail_png(0, 10, [](std::uint64_t, std::span<std::uint8_t>) {}), host::ThumbnailError);
}

TEST(PngText, GivesTheChartsFactsWhereverTheFileHasThem) {
    TempDir dir;
    const auto bytes = grey_png(40, 30, {{"lpm", "120"}, {"ioc", "576"}, {"station", "Northwood"}});
    std::ofstream(dir / "c.png", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(host::read_png_text(dir / "c.png"),
              (std::vector<std::pair<std::string, std::string>>{{"lpm", "120"}, {"ioc", "576"}, {"station", "Northwood"}}));
    std::filesystem::create_symlink(dir / "c.png", dir / "link.png");
    EXPECT_TRUE(host::read_png_text(dir / "link.png").empty()) << "a link is not followed";
    write_file(dir / "not.png", 100);
    EXPECT_TRUE(host::read_png_text(dir / "not.png").empty());
}

TEST(KeepRun, AStationRestartedRemovesWhatGrewTooOldAndSaysWhen) {
    TempDir dir;
    std::filesystem::create_directory(dir / "saves");
    for (const char* name : {"20261101-0600Z_GYA_Old.png", "20261101-0600Z_GYA_Old.tif", "keep-me.txt"}) {
        write_file(dir / "saves" / name, 10);
        age_file(dir / "saves" / name, 24h * 40);
    }
    const auto made = test_support::run_program(
        MAKE_FAX_WAV_BINARY, {"--phasing", "10", "--black", "3", "--test-chart", (dir / "c.wav").string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const auto result = test_support::run_velmoranth({"--display", "headless", "--signal",
                                                      "wav:" + (dir / "c.wav").string(), "--autosave",
                                                      (dir / "saves").string(), "--keep", "30"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "saves" / "20261101-0600Z_GYA_Old.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "saves" / "keep-me.txt"));
    EXPECT_TRUE(std::regex_search(result.out, std::regex("^20\\d\\d-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ removed "
                                                         "20261101-0600Z_GYA_Old \\(older than 30 days\\)\n")))
        << result.out;
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\n20\\d\\d-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ saved ")))
        << result.out;
}

}  // namespace
