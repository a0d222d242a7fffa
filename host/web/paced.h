#pragma once
// The browser's host without the browser: the show runs on a virtual clock as in the headless
// run, but never past a limit that the page moves along with its clock. Whenever the show would
// pass the limit, the host hands control back to the page (`yield`) and goes on when it returns.
// Every picture the show finishes is kept with its moment until the page shows it, and the mixed
// sound waits for the page to collect it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/picture.h"
#include "machine/machine.h"
#include "machine/wavetable.h"

namespace host {

struct PacedOptions {
    // Run flat out to this moment before anything is shown, without sound (a seek from power-on).
    machine::Time seek = 0;
    // Hold at the seek's picture until release().
    bool paused = false;
    // Wait at the title until start() (the page's start button); else go straight on.
    bool wait_for_start = true;
};

class PacedHost final : public machine::HostHooks, machine::FrameSink, machine::AudioSink {
public:
    static constexpr std::size_t PICTURES = 32;             // finished, not yet shown
    static constexpr std::size_t AUDIO_FRAMES = 1u << 17;   // mixed, not yet collected (3 s)

    explicit PacedHost(const PacedOptions& options);
    PacedHost(const PacedHost&) = delete;
    PacedHost& operator=(const PacedHost&) = delete;
    ~PacedHost() override;

    // Gives control back to the page; returns the new limit when the show may go on.
    std::function<machine::Time()> yield;
    // Asked at every halt: true hands control back even though the limit allows more.
    std::function<bool()> should_yield;

    // Runs the show from power-on to its end. Returns true if it ended through its own exit.
    bool run();

    // The page's side, called while the show is handed back.
    void start() { started_ = true; }
    // Runs flat out from where the show is to `target` (not before it), without picture or
    // sound, then gives the picture of the first retrace from there in mode 13h, as a recording
    // from that moment writes it first, and the sound from that retrace on. With `hold`, the show
    // stays there until release() or another seek.
    void seek(machine::Time target, bool hold);
    void release() { hold_ = false; }
    void key(std::uint8_t scan_code) { keys_.push_back(scan_code); }
    // Keeps the mixed sound from now on for audio_data(), or stops keeping it.
    void collect_audio(bool on);

    // The newest finished picture whose moment is at or before `t`, once; null if there is no
    // new one. Older ones not yet shown are passed over and counted.
    const Picture* take(machine::Time t);
    // The oldest finished picture not yet given, once, for a page that picks its own moment
    // to show it; null if there is none.
    const Picture* pop();
    // The picture most recently taken or popped.
    const Picture& shown() const { return shown_; }
    std::uint64_t pictures() const { return captured_; }
    std::uint64_t passed_over() const { return passed_over_; }
    // Passed over although it stood on the Screen for a refresh of a 60 Hz display or longer.
    std::uint64_t passed_over_long() const { return passed_over_long_; }
    std::uint64_t dropped() const { return dropped_; }

    // Mixed sound not yet collected: interleaved stereo from frame audio_first() on.
    const std::int16_t* audio_data() const { return audio_.data(); }
    std::size_t audio_frames() const { return audio_count_; }
    std::uint64_t audio_first() const { return audio_first_; }
    void audio_collected() {
        audio_first_ += audio_count_;
        audio_count_ = 0;
    }

    machine::Machine& machine() { return *m_; }
    machine::Time now() const { return m_->now.load(); }
    bool at_title() const { return at_title_; }
    bool seeking() const { return seeking_; }
    bool reached_seek() const { return reached_seek_; }
    // The seek's picture's moment, and its audio frame: its sound starts there.
    machine::Time seek_picture_at() const { return seek_picture_at_; }
    std::uint64_t seek_audio_frame() const { return seek_audio_frame_; }
    bool ended() const { return ended_; }
    // What the show printed since the last switch to text mode.
    const std::string& text() const { return text_; }

private:
    void halt() override;
    void before_mode_set(std::uint8_t mode) override;
    void frame(const machine::Machine& m, std::uint64_t refresh) override;
    void audio(const std::int16_t* interleaved_stereo, std::size_t frames) override;
    void skipped(std::size_t) override {}  // only ever on the way to a seek: nothing to keep

    // Lets the machine's time pass to t, handing control back whenever the limit stops it;
    // returns early, true, when a key from the page was delivered on the way.
    bool pass_to(machine::Time t, bool stop_at_key);
    bool deliver_keys();
    void capture(bool force);
    void push(const Picture& p);

    PacedOptions options_;
    std::unique_ptr<machine::Machine> m_;
    std::unique_ptr<machine::WavetableCard> card_;
    machine::Time limit_ = 0;
    bool started_ = false;
    bool at_title_ = false;
    machine::Time seek_ = 0;
    bool seeking_ = false;
    bool hold_at_seek_ = false;
    bool reached_seek_ = false;
    machine::Time seek_picture_at_ = 0;
    std::uint64_t seek_audio_frame_ = 0;
    bool ended_ = false;
    bool hold_ = false;
    bool collect_ = false;
    std::vector<std::uint8_t> keys_;
    std::string text_;

    // The pictures: a ring, oldest first.
    std::unique_ptr<std::array<Picture, PICTURES>> ring_;
    std::size_t ring_first_ = 0, ring_count_ = 0;
    Picture last_;    // the latest capture, to tell a new picture from the same one
    Picture shown_;
    bool have_last_ = false;
    std::uint64_t seen_sections_ = 0, seen_dac_writes_ = 0, seen_mode_sets_ = 0;
    std::uint64_t captured_ = 0, passed_over_ = 0, passed_over_long_ = 0, dropped_ = 0;

    std::vector<std::int16_t> audio_;
    std::size_t audio_count_ = 0;
    std::uint64_t audio_first_ = 0;
};

}  // namespace host
