// A saved picture file read by libtiff's tiffinfo: what a TIFF reader makes
// of the fixed header. The header is kept as files have always carried it,
// also where the reader warns about it.
#include <string>

#include "files/picture_buffer.h"
#include "picture_fixture.h"

namespace {

constexpr char k_tiffinfo[] = "/usr/bin/tiffinfo";

class PictureTiffinfoTest : public picture_test::PictureFixture {};

TEST_F(PictureTiffinfoTest, ReaderSeesOneBitImage640Wide) {
    ASSERT_TRUE(std::filesystem::exists(k_tiffinfo)) << "libtiff-tools is not installed";
    save("CHART.TIF");
    run_to_command_loop();

    const test_support::RunResult info =
        test_support::run_program(k_tiffinfo, {(dir / "CHART.TIF").string()});
    EXPECT_EQ(info.exit_status, 0) << info.err;
    EXPECT_NE(info.out.find("Image Width: 640 Image Length: 960"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Bits/Sample: 1\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Compression Scheme: None\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Photometric Interpretation: min-is-white\n"), std::string::npos);
    EXPECT_NE(info.out.find("Rows/Strip: 960\n"), std::string::npos) << info.out;
    // With a count of 1 an ASCII value stands in the entry's own value
    // field, so the reader takes the low byte of 0x100 (a zero: an empty
    // name) and of 0x10E (the single character 0x0E).
    EXPECT_NE(info.out.find("DocumentName: \n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("ImageDescription: \x0E\n"), std::string::npos) << info.out;

    const std::vector<std::uint8_t> file = read_file("CHART.TIF");
    ASSERT_EQ(file.size(), 64'000U);
    EXPECT_TRUE(std::equal(velmoranth::k_header_template.begin(), velmoranth::k_header_template.end(),
                           file.begin()));
}

}  // namespace
