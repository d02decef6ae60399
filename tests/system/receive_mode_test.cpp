// Leaving the receiving screen for a save and coming back, in a scripted
// run of the real program.
#include <gtest/gtest.h>

#include <filesystem>

#include "scripted_run.h"

namespace control_tests {
namespace {

// The save's mode set puts the CRT start address to 0; the window keys
// then start from there, not from where the window stood before the save.
TEST(ReceiveMode, SaveComesBackWithTheWindowAtTheTopAndExitPutsTheBiosVectorBack) {
    const ScriptedRun run("keys \\r\nkeys uu\nkeys w\nkeys PIC.TIF\\r\nkeys l\ndump {dumps}/after_l\nkeys e");
    const test_support::Dump after_l = run.dump_named("after_l");
    const velmoranth::ProgramState s = unpack_state(after_l.state);
    EXPECT_EQ(s.display_start, 1);
    EXPECT_EQ(after_l.machine["crtc_start"], 1);
    EXPECT_EQ(after_l.machine["vector8"], "plot_tick");
    EXPECT_EQ(after_l.machine["video_mode"], "ega16");
    EXPECT_EQ(after_l.machine["pit_divisor"], 932);
    // hook_timer on re-entry found the vector that the save's unhook put back.
    EXPECT_EQ(s.saved_timer_vector, (platform::FarPtr{0xF000, 0xFEA5}));

    EXPECT_EQ(run.machine()["ended"], "exit");
    EXPECT_EQ(run.machine()["vector8"], "bios");
    EXPECT_EQ(run.machine()["video_mode"], "text");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(run.dir())) {
        EXPECT_EQ(entry.file_size(), 64'000u) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace control_tests
