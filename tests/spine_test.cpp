// The show's spine: the title hold, Escape, a missing card, shutdown, and the end after the tunnel.
#include <gtest/gtest.h>

#include <string>

#include "demo/show.h"
#include "host/headless.h"
#include "machine/machine.h"

namespace {

using host::HeadlessOptions;
using host::HeadlessResult;
using host::ScriptedKey;
using host::seconds;

const std::string Credits = "Music, grafx, and code has all been made entirely by one person: QUILLOR\r\n";

// Counts title pixels on the Screen at each retrace.
struct TitleWatcher final : machine::FrameSink {
    int frames_with_title = 0;
    void frame(const machine::Machine& m, std::uint64_t) override {
        if (m.vga.mode != 0x13) return;
        int greys = 0;
        for (int i = 0; i < 64000; ++i) greys += m.vga.vram[i] >= 22 && m.vga.vram[i] <= 30;
        if (greys > 500) ++frames_with_title;
    }
};

void expect_clean_end(const HeadlessResult& r) {
    EXPECT_TRUE(r.terminated);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.console, Credits);
    EXPECT_EQ(r.final_mode, 0x03);
    EXPECT_EQ(r.final_timer_period, 65536u);
    EXPECT_TRUE(r.vector8_is_original);
    EXPECT_TRUE(r.vector9_is_original);
    EXPECT_LE(r.max_handler_depth, 1);  // handlers never nest
}

TEST(Spine, EscapeDuringTitleDoesNothingEscapeAfterEndsAtOnce) {
    HeadlessOptions o;
    o.title_hold_seconds = 2.0;
    TitleWatcher title;
    o.frames = &title;
    o.keys = {{seconds(1.0), 1}, {seconds(1.1), 0x81}, {seconds(5.0), 1}};
    const HeadlessResult r = host::run_headless(o);
    expect_clean_end(r);
    EXPECT_GT(title.frames_with_title, 100);  // about two seconds of title
    EXPECT_GE(r.end_time, seconds(5.0));
    EXPECT_LT(r.end_time, seconds(5.0) + 10);  // at once: within the same instant of virtual time
    EXPECT_EQ(r.vector8_writes, 2u);
    EXPECT_EQ(r.vector9_writes, 2u);
}

TEST(Spine, OtherKeysAndReleasesAreIgnored) {
    HeadlessOptions o;
    o.keys = {{seconds(1.0), 0x1E}, {seconds(1.1), 0x9E}, {seconds(1.2), 0x81}, {seconds(2.0), 0x39},
              {seconds(3.0), 1}};
    const HeadlessResult r = host::run_headless(o);
    expect_clean_end(r);
    EXPECT_GE(r.end_time, seconds(3.0));
}

// A bus without the card: the title shows, then text mode and the credits line; nothing of the
// timer or the vectors is touched.
TEST(Spine, NoCardEndsAfterTitleWithoutTouchingTimerOrVectors) {
    HeadlessOptions o;
    o.card = false;
    o.title_hold_seconds = 1.0;
    TitleWatcher title;
    o.frames = &title;
    const HeadlessResult r = host::run_headless(o);
    expect_clean_end(r);
    EXPECT_GT(title.frames_with_title, 50);
    EXPECT_EQ(r.vector8_writes, 0u);
    EXPECT_EQ(r.vector9_writes, 0u);
    EXPECT_EQ(r.timer_programmings, 0u);
    EXPECT_EQ(r.max_handler_depth, 0);  // no handler of ours ever ran
}

// Escape between the keyboard handler's installation and the timer's: only the keyboard vector is
// put back and the timer rate is left alone.
TEST(Spine, ShutdownRestoresOnlyWhatWasInstalled) {
    struct EscapeOnPalette final : machine::PortDevice {
        machine::Machine* m = nullptr;
        machine::PortDevice* dac = nullptr;
        bool sent = false;
        std::uint8_t in8(std::uint16_t port) override { return dac->in8(port); }
        void out8(std::uint16_t port, std::uint8_t v) override {
            // The scene palette's load comes after the keyboard handler and before the timer's.
            if (!sent && m->cpu.vectors[9] && !m->cpu.vectors[8]) {
                sent = true;
                m->key(1);
            }
            dac->out8(port, v);
        }
    } spy;
    HeadlessOptions o;
    o.prepare = [&](machine::Machine& m) {
        spy.m = &m;
        spy.dac = (*m.bus.table)[0x3C8];
        m.bus.map(0x3C8, 0x3C9, &spy);
    };
    const HeadlessResult r = host::run_headless(o);
    ASSERT_TRUE(spy.sent);
    expect_clean_end(r);
    EXPECT_EQ(r.vector9_writes, 2u);
    EXPECT_EQ(r.vector8_writes, 0u);
    EXPECT_EQ(r.timer_programmings, 0u);
}

TEST(Spine, RunsAreIndependent) {
    HeadlessOptions o;
    o.keys = {{seconds(2.0), 1}};
    const HeadlessResult a = host::run_headless(o);
    const HeadlessResult b = host::run_headless(o);
    expect_clean_end(a);
    expect_clean_end(b);
    EXPECT_EQ(a.end_time, b.end_time);
}

}  // namespace

namespace {

// The show's own end, after the tunnel: the credits line once, everything put back.
TEST(Spine, TheShowEndsByItselfAfterTheTunnel) {
    const HeadlessResult r = host::run_headless(HeadlessOptions{});
    expect_clean_end(r);
    const double end = static_cast<double>(r.end_time) / machine::PIT_HZ;
    EXPECT_GT(end, 64.0 + 44.0 + 25.0 + 93.5);
    EXPECT_LT(end, 64.0 + 44.0 + 25.0 + 93.6 + 1.0);
}

// Each part of the show says on the diagnostic port when it begins, in order: the scenes it
// reaches, then the ending.
TEST(Spine, EachPartMarksItsBeginning) {
    struct Case {
        const char* what;
        bool card;
        double escape_at;  // 0: none
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"the whole show", true, 0, {1, 2, 3, 4, 5}},
        {"Escape in scene 2", true, 100, {1, 2, 5}},
        {"no card", false, 0, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessOptions o;
        o.card = c.card;
        if (c.escape_at > 0) o.keys = {{seconds(c.escape_at), 0x01}};
        const HeadlessResult r = host::run_headless(o);
        std::vector<int> codes;
        for (const auto& mark : r.marks) codes.push_back(mark.code);
        EXPECT_EQ(codes, c.codes);
        for (std::size_t i = 1; i < r.marks.size(); ++i) EXPECT_LT(r.marks[i - 1].at, r.marks[i].at);
        if (!r.marks.empty()) EXPECT_LE(r.marks.back().at, r.end_time);
    }
}

// Escape while the show's final shutdown stops the voices: the keyboard handler is still live and
// runs shutdown again from the interrupt; that run goes to the end and the first never resumes.
TEST(Spine, EscapeDuringTheFinalShutdownPrintsTheCreditsOnce) {
    struct EscapeOnVoiceStop final : machine::PortDevice {
        machine::Machine* m = nullptr;
        machine::PortDevice* card = nullptr;
        bool sent = false;
        std::uint8_t in8(std::uint16_t port) override { return card ? card->in8(port) : 0xFF; }
        void out8(std::uint16_t port, std::uint8_t v) override {
            // Outside the timer handler, voice selects after start-up come only from shutdown.
            if (!sent && m->cpu.handler_depth == 0 && m->cpu.vectors[8] && m->cpu.vectors[9]) {
                sent = true;
                m->key(1);
            }
            if (card) card->out8(port, v);
        }
        void out16(std::uint16_t port, std::uint16_t v) override {
            if (card) card->out16(port, v);
        }
    } spy;
    HeadlessOptions o;
    int prints = 0;
    o.prepare = [&](machine::Machine& m) {
        spy.m = &m;
        spy.card = (*m.bus.table)[0x342];
        m.bus.map(0x342, 0x342, &spy);
        m.console = [&prints](std::string_view text) {
            ++prints;
            EXPECT_EQ(text, std::string_view(Credits));
        };
    };
    const HeadlessResult r = host::run_headless(o);
    EXPECT_TRUE(spy.sent);
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(prints, 1);
    EXPECT_EQ(r.final_mode, 0x03);
    EXPECT_EQ(r.final_timer_period, 65536u);
    EXPECT_TRUE(r.vector8_is_original);
    EXPECT_TRUE(r.vector9_is_original);
}

}  // namespace
