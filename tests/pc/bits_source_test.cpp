// The bits: signal read in blocks: every byte in order across blocks, then
// 0x00; a file that fails part-way is told once and then reads as used up.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "signals/sources/bits_source.h"
#include "support/runner.h"

namespace {

// Each byte depends on its place so that a block read twice, skipped or swapped shows up. The
// multiple of 7 alone would repeat every 256 bytes and make all 64K blocks alike; the second term
// breaks that. Byte 0 is 0, while byte 65,536 is 0 + 261, which is cut to 5.
std::vector<std::uint8_t> numbered(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t at = 0; at < size; ++at) bytes[at] = static_cast<std::uint8_t>(at * 7 + at / 251);
    return bytes;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is whole before a source opens it.
void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

signals::BitsSource open_source(const std::filesystem::path& path) {
    std::string error;
    std::optional<signals::BitsSource> source = signals::BitsSource::from_file(path, error);
    EXPECT_TRUE(source) << error;
    return std::move(*source);
}

// The descriptor this process holds open on `path`.
int descriptor_of(const std::filesystem::path& path) {
    // Each entry is a link to what its descriptor has open. The error_code form gives an empty
    // path for an entry that cannot be read, where the other form would throw. With no match the
    // result is -1.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

TEST(BitsSource, GivesEveryByteInOrderAcrossBlocksThenZeros) {
    const test_support::TempDir dir;
    // Three full blocks of 65,536 bytes and a last one of 3,395, so a short final block is covered
    // too.
    const std::vector<std::uint8_t> bytes = numbered(200'003);
    write(dir / "chart.bits", bytes);
    signals::BitsSource source = open_source(dir / "chart.bits");
    for (std::size_t at = 0; at < bytes.size(); ++at) ASSERT_EQ(source.port_value(0), bytes[at]) << at;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(source.port_value(0), 0x00);
}

TEST(BitsSource, EmptyFileReadsZeros) {
    const test_support::TempDir dir;
    write(dir / "empty.bits", {});
    signals::BitsSource source = open_source(dir / "empty.bits");
    EXPECT_EQ(source.port_value(0), 0x00);
}

TEST(BitsSource, ReadErrorPartWayIsToldOnceThenReadsZeros) {
    const test_support::TempDir dir;
    const std::vector<std::uint8_t> bytes = numbered(100'000);
    write(dir / "chart.bits", bytes);
    signals::BitsSource source = open_source(dir / "chart.bits");
    // The file's descriptor now stands for a directory: the next block's
    // read fails.
    const int fd = descriptor_of(dir / "chart.bits");
    ASSERT_GE(fd, 0);
    const int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    // dup2 closes the chart and puts the directory under the same number, so the source goes on
    // using its descriptor without noticing.
    ASSERT_EQ(::dup2(directory, fd), fd);
    ::close(directory);

    testing::internal::CaptureStderr();
    std::size_t read = 0;
    while (read < bytes.size() && source.port_value(0) == bytes[read]) ++read;
    // The loop above stops at the first 0x00, since the byte due there is 5. These further reads
    // would repeat the message if it were told on each one.
    for (int i = 0; i < 1'000; ++i) EXPECT_EQ(source.port_value(0), 0x00);
    const std::string told = testing::internal::GetCapturedStderr();

    EXPECT_EQ(read, 64U * 1024);  // the first block, read before the failure
    // The first line break is also the last character, so there is one line. Empty text would pass
    // here as well, because both sides become npos; the two searches below rule that out.
    EXPECT_EQ(told.find('\n'), told.size() - 1) << told;
    EXPECT_NE(told.find("chart.bits"), std::string::npos) << told;
    EXPECT_NE(told.find("0x00"), std::string::npos) << told;
}

// This file opens without trouble but fails when read at offset 0, so the refusal has to come from
// a read made inside from_file.
TEST(BitsSource, FileThatCannotBeReadAtAllIsRefused) {
    std::string error;
    EXPECT_FALSE(signals::BitsSource::from_file("/proc/self/mem", error));
    EXPECT_NE(error.find("cannot read signal file /proc/self/mem"), std::string::npos) << error;
}

}  // namespace
