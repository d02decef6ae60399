// What every way out of a run leaves behind: the program ended by its own
// exit path, as its --dump shows, and no temporary file of a save or a
// dump in the folders it wrote to.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/runner.h"

namespace test_support {

inline void expect_the_programs_way_out(const std::filesystem::path& dump_dir) {
    SCOPED_TRACE("dump " + dump_dir.string());
    ASSERT_TRUE(std::filesystem::exists(dump_dir / "machine.json"));
    const Dump dump = read_dump(dump_dir);
    EXPECT_EQ(dump.machine["ended"], "exit");
    EXPECT_EQ(dump.machine["exit_code"], 0);
    EXPECT_EQ(dump.machine["vector8"], "bios");  // the timer given back
    EXPECT_EQ(dump.machine["pit_divisor"], 0);
    EXPECT_EQ(dump.machine["video_mode"], "text");
    EXPECT_EQ(dump.machine["files_open"], 0);
    // The closing notice: the support lines on rows 3 and 4.
    EXPECT_NE(dump.row_text(3).find("Complete support"), std::string::npos);
}

// The emulated DOS and the dump write beside their targets under names
// that begin so, and rename into place.
inline void expect_no_temporaries(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        EXPECT_NE(entry.path().filename().string().rfind(".velmoranth-", 0), 0u) << entry.path();
    }
}

}  // namespace test_support
