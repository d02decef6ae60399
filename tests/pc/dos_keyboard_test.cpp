// DOS keyboard services: idle points, Ctrl-C, Ctrl-Break, flush.
#include <gtest/gtest.h>

#include "dos_machine.h"

namespace {

using dos_test::DosMachine;
using dos_test::exit_code_of;
using dos_test::g_breaks_handled;
using dos_test::install_break_counter;

using KeyboardServices = DosMachine;

TEST_F(KeyboardServices, KeyWaitingTakesAnIdlePointOnlyWhenNoKeyIsQueued) {
    machine.keyboard.type("a");
    EXPECT_TRUE(machine.dos.key_waiting());
    EXPECT_EQ(idle.idle_points, 0);
    EXPECT_EQ(machine.keyboard.queued().size(), 1u);  // the key stays queued

    machine.keyboard.flush();
    idle.then_tick().then_keys("b");
    EXPECT_FALSE(machine.dos.key_waiting());  // a tick at the idle point: still no key
    EXPECT_EQ(machine.ticks(), 1u);
    EXPECT_TRUE(machine.dos.key_waiting());  // the key queued at the idle point is seen
    EXPECT_EQ(idle.idle_points, 2);
    EXPECT_EQ(machine.dos.read_key(), 'b');
    EXPECT_EQ(idle.idle_points, 2);
}

TEST_F(KeyboardServices, WithoutDriverAnIdlePointIsOneTimerInterrupt) {
    machine.set_idle_driver(nullptr);
    const std::uint32_t count = machine.memory.bda32(pc::k_bda_tick_count);
    EXPECT_FALSE(machine.dos.key_waiting());
    EXPECT_EQ(machine.ticks(), 1u);
    EXPECT_EQ(machine.memory.bda32(pc::k_bda_tick_count), count + 1);
    EXPECT_EQ(machine.pic.state().eoi_count, 1u);
}

TEST_F(KeyboardServices, ReadsWaitAcrossIdlePointsAndTakeKeysInOrder) {
    idle.then_tick().then_tick().then_keys("xy");
    EXPECT_EQ(machine.dos.read_key(), 'x');
    EXPECT_EQ(idle.idle_points, 3);
    EXPECT_EQ(machine.ticks(), 2u);
    EXPECT_EQ(machine.dos.read_key_unchecked(), 'y');
    EXPECT_EQ(idle.idle_points, 3);
    // Nothing left: the next wait reaches an idle point, and the plan's end
    // stops the machine there.
    EXPECT_THROW(machine.dos.read_key_unchecked(), pc::MachineStopped);
}

TEST_F(KeyboardServices, ExtendedKeyArrivesAsTwoCharacters) {
    machine.keyboard.type(std::string("\0H", 2));
    EXPECT_EQ(machine.dos.read_key_unchecked(), 0x00);
    EXPECT_EQ(machine.dos.read_key(), 'H');
}

TEST_F(KeyboardServices, ReadKeyUncheckedDeliversCtrlCAsACharacter) {
    machine.keyboard.type("\x03");
    EXPECT_EQ(exit_code_of([&] { EXPECT_EQ(machine.dos.read_key_unchecked(), 0x03); }), -1);
}

TEST_F(KeyboardServices, CtrlCWithDosHandlerEndsTheProcess) {
    for (const auto& call : {+[](pc::Dos& dos) { dos.read_key(); },
                             +[](pc::Dos& dos) { dos.key_waiting(); }}) {
        machine.keyboard.type("\x03g");
        EXPECT_EQ(exit_code_of([&] { call(machine.dos); }), 0);
        EXPECT_EQ(machine.keyboard.queued().size(), 1u);  // the ^C was taken, "g" stays
        machine.keyboard.flush();
    }
}

TEST_F(KeyboardServices, CtrlCWithProgramHandlerCallsItAndTheCallGoesOn) {
    install_break_counter(machine);
    machine.keyboard.type("\x03g");
    EXPECT_EQ(machine.dos.read_key(), 'g');  // ^C handled, the read goes on
    EXPECT_EQ(g_breaks_handled, 1);

    machine.keyboard.type("\x03");
    EXPECT_FALSE(machine.dos.key_waiting());  // ^C taken; nothing else waits
    EXPECT_EQ(g_breaks_handled, 2);
    EXPECT_EQ(idle.idle_points, 0);

    // A ^C behind another key is not at the head: no break yet.
    machine.keyboard.type("a\x03");
    EXPECT_TRUE(machine.dos.key_waiting());
    EXPECT_EQ(g_breaks_handled, 2);
    EXPECT_EQ(machine.dos.read_key(), 'a');
    EXPECT_FALSE(machine.dos.key_waiting());
    EXPECT_EQ(g_breaks_handled, 3);
    EXPECT_TRUE(machine.keyboard.empty());
}

TEST_F(KeyboardServices, CtrlCQueuedAtAnIdlePointIsSeenByTheSameCall) {
    install_break_counter(machine);
    idle.then_keys("\x03").then_keys("q");
    EXPECT_EQ(machine.dos.read_key(), 'q');
    EXPECT_EQ(g_breaks_handled, 1);
    EXPECT_EQ(idle.idle_points, 2);
}

TEST_F(KeyboardServices, CtrlBreakPressedAtAnIdlePoint) {
    // AH=07h: delivered as the character 0x00, no break.
    idle.then_break();
    EXPECT_EQ(machine.dos.read_key_unchecked(), 0x00);
    EXPECT_FALSE(machine.keyboard.ctrl_break_pending());

    // AH=08h and AH=0Bh: a break, with DOS's handler the end of the process.
    idle.then_break();
    EXPECT_EQ(exit_code_of([&] { machine.dos.read_key(); }), 0);
    idle.then_break();
    EXPECT_EQ(exit_code_of([&] { machine.dos.key_waiting(); }), 0);
    EXPECT_EQ(idle.idle_points, 3);
}

TEST_F(KeyboardServices, PendingCtrlBreakComesBeforeQueuedKeys) {
    install_break_counter(machine);
    machine.keyboard.type("k");
    machine.keyboard.press_ctrl_break();
    EXPECT_TRUE(machine.dos.key_waiting());
    EXPECT_EQ(g_breaks_handled, 1);
    machine.keyboard.press_ctrl_break();
    EXPECT_EQ(machine.dos.read_key(), 'k');
    EXPECT_EQ(g_breaks_handled, 2);
    EXPECT_EQ(idle.idle_points, 0);
}

TEST_F(KeyboardServices, FlushDiscardsTypedAheadKeysButNotAPendingBreak) {
    machine.keyboard.type("abc\x03");
    machine.keyboard.press_ctrl_break();
    machine.dos.flush_keyboard();
    EXPECT_TRUE(machine.keyboard.empty());
    // No key queued: the call takes its idle point, then finds the break.
    idle.then_tick();
    EXPECT_EQ(exit_code_of([&] { machine.dos.key_waiting(); }), 0);
    EXPECT_EQ(idle.idle_points, 1);
}

}  // namespace
