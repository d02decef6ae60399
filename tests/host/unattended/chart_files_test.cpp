// Charts on the host's disk: the PNG's pixels, the numbered names, and
// autosave's names that never replace a file.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/unattended/chart_files.h"
#include "support/runner.h"

namespace {

using test_support::TempDir;

// A picture file: the header's bytes, then rows with one pixel set at
// column row % 640.
std::vector<std::uint8_t> diagonal_file() {
    std::vector<std::uint8_t> file(64'000, 0);
    file[0] = file[1] = 'I';
    for (std::size_t row = 0; row < 794; ++row) {
        const std::size_t x = row % 640;
        file[480 + row * 80 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    return file;
}

TEST(ChartFiles, PngShowsBitsOfOneBlackOnWhite) {
    const std::vector<std::uint8_t> png = host::chart_png(diagonal_file());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 794u);
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> grey(640 * 794);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    for (std::size_t row : {0u, 1u, 300u, 793u}) {
        for (std::size_t x = 0; x < 640; ++x) {
            ASSERT_EQ(grey[row * 640 + x], x == row % 640 ? 0 : 255) << row << "," << x;
        }
    }
}

TEST(ChartFiles, RefusesAFileOfAnotherSize) {
    EXPECT_THROW(host::chart_png(std::vector<std::uint8_t>(63'999)), host::ChartFileError);
}

TEST(ChartFiles, NumberedNamesFollowTheFirst) {
    EXPECT_EQ(host::numbered_chart_path("out/noon.tif", 1), "out/noon.tif");
    EXPECT_EQ(host::numbered_chart_path("out/noon.tif", 2), "out/noon-2.tif");
    EXPECT_EQ(host::numbered_chart_path("noon", 3), "noon-3");
}

TEST(ChartFiles, WriteReplacesAndLeavesNoTemporary) {
    const TempDir dir;
    std::ofstream(dir / "a.tif") << "old";
    const host::ChartPaths paths = host::write_chart(dir / "a.tif", diagonal_file());
    EXPECT_EQ(test_support::read_bytes(paths.tif), diagonal_file());
    EXPECT_EQ(paths.png, dir / "a.png");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST(ChartFiles, NewChartsNeverReplaceAFile) {
    const TempDir dir;
    std::ofstream(dir / "20261220-120000Z.png") << "someone else's";
    const auto first = host::write_new_chart(dir.path(), "20261220-120000Z", diagonal_file());
    const auto second = host::write_new_chart(dir.path(), "20261220-120000Z", diagonal_file());
    EXPECT_EQ(first.tif, dir / "20261220-120000Z-2.tif");
    EXPECT_EQ(second.tif, dir / "20261220-120000Z-3.tif");
    EXPECT_EQ(second.png, dir / "20261220-120000Z-3.png");
    EXPECT_EQ(test_support::read_text_file(dir / "20261220-120000Z.png"), "someone else's");
    EXPECT_FALSE(std::filesystem::exists(dir / "20261220-120000Z.tif"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              5);
}

TEST(ChartFiles, AMissingFolderIsOneLine) {
    const TempDir dir;
    try {
        host::write_chart(dir / "none" / "a.tif", diagonal_file());
        FAIL() << "no error";
    } catch (const host::ChartFileError& error) {
        EXPECT_NE(std::string(error.what()).find("none/a.tif"), std::string::npos) << error.what();
    }
}

}  // namespace
