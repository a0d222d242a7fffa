#include "host/web/paced.h"

#include <algorithm>
#include <cstring>

#include "demo/show.h"
#include "host/headless.h"
#include "platform/pc.h"

namespace host {

PacedHost::PacedHost(const PacedOptions& options)
    : options_(options), m_(std::make_unique<machine::Machine>()),
      ring_(std::make_unique<std::array<Picture, PICTURES>>()), audio_(2 * AUDIO_FRAMES) {
    card_ = std::make_unique<machine::WavetableCard>(*m_);
    m_->host = this;
    m_->audio_sink = this;
    m_->console = [this](std::string_view s) { text_.append(s); };
    started_ = !options_.wait_for_start;
    if (options_.seek > 0 || options_.paused) seek(options_.seek, options_.paused);
}

PacedHost::~PacedHost() = default;

bool PacedHost::run() {
    struct Binding {
        explicit Binding(machine::Machine* m) { platform::bind(m); }
        ~Binding() { platform::bind(nullptr); }
    } binding(m_.get());
    bool terminated = false;
    try {
        demo::run_show();
    } catch (const platform::Terminated&) {
        terminated = true;
    }
    // The last picture: text mode with what the show printed.
    capture(true);
    ended_ = true;
    return terminated;
}

void PacedHost::seek(machine::Time target, bool hold) {
    seek_ = std::max(target, m_->now.load());
    hold_at_seek_ = hold;
    seeking_ = true;
    reached_seek_ = false;
    hold_ = false;
    // What was finished for the moment left behind is not shown, nor heard.
    ring_count_ = 0;
    audio_first_ += audio_count_;
    audio_count_ = 0;
    m_->frame_sink = this;
    // Nobody hears the sound on the way: the card's voices are only moved on.
    m_->audio_unheard = true;
}

void PacedHost::halt() {
    // Held at a seek's picture: the show goes no further until released.
    while (hold_) limit_ = yield();
    capture(false);
    const machine::Time now = m_->now.load();
    // HLT returns after the next interrupt: a key from the page is one.
    pass_to(std::min(m_->pit.next_irq, machine::Vga::next_display_edge(now)), true);
}

void PacedHost::before_mode_set(std::uint8_t mode) {
    if (mode == 0x03) text_.clear();
    // The title stays up, as in a recording, before the screen is cleared.
    if (!title_hold_due(m_->vga)) return;
    if (!seeking_) capture(true);
    at_title_ = !started_;
    while (!started_) {
        limit_ = yield();
        deliver_keys();  // the show has no keyboard handler yet: they are lost, as on the PC
    }
    at_title_ = false;
    pass_to(m_->now.load() + seconds(TITLE_HOLD_SECONDS), false);
}

bool PacedHost::pass_to(machine::Time t, bool stop_at_key) {
    for (;;) {
        const bool handing_back = should_yield && should_yield();
        if (!handing_back && t <= limit_) {
            m_->advance_to(t);
            return false;
        }
        if (!handing_back && limit_ > m_->now.load()) m_->advance_to(limit_);
        limit_ = yield();
        if (deliver_keys() && stop_at_key) return true;
    }
}

bool PacedHost::deliver_keys() {
    if (keys_.empty()) return false;
    // A key's interrupt may end the show, which unwinds from here: take the queue first.
    std::vector<std::uint8_t> keys;
    keys.swap(keys_);
    for (const std::uint8_t code : keys) m_->key(code);
    return true;
}

void PacedHost::capture(bool force) {
    const machine::Vga& v = m_->vga;
    if (!force && seeking_) return;
    // The show draws a frame after taking its ticks with interrupts off, and changes colours and
    // modes through the VGA: without any of these since the last look, the picture is the same.
    const std::uint64_t sections = m_->cpu.cli_sections.load(), dac_writes = v.dac_writes, mode_sets = v.mode_sets;
    const bool touched = sections != seen_sections_ || dac_writes != seen_dac_writes_ || mode_sets != seen_mode_sets_;
    seen_sections_ = sections;
    seen_dac_writes_ = dac_writes;
    seen_mode_sets_ = mode_sets;
    if (!force && have_last_ && !touched) return;
    if (have_last_ && !differs(last_, v) && !force) return;
    last_.at = m_->now.load();
    last_.show_time = show_seconds(*m_);
    copy_screen(last_, v);
    have_last_ = true;
    push(last_);
}

void PacedHost::push(const Picture& p) {
    if (ring_count_ == PICTURES) {
        ring_first_ = (ring_first_ + 1) % PICTURES;
        --ring_count_;
        ++dropped_;
    }
    (*ring_)[(ring_first_ + ring_count_) % PICTURES] = p;
    ++ring_count_;
    ++captured_;
}

void PacedHost::frame(const machine::Machine& m, std::uint64_t refresh) {
    // The picture that a recording of PNG frames from the seek's moment writes first.
    const machine::Time t = machine::Vga::retrace_begin(refresh);
    if (!seeking_ || t < seek_ || m.vga.mode != 0x13) return;
    last_.at = seek_picture_at_ = t;
    last_.show_time = show_seconds(m);
    copy_screen(last_, m.vga);
    have_last_ = true;
    push(last_);
    seeking_ = false;
    reached_seek_ = true;
    hold_ = hold_at_seek_;
    // The sound is mixed up to this retrace: what follows is heard with its picture.
    seek_audio_frame_ = audio_first_ = m.audio_frames;
    audio_count_ = 0;
    m_->frame_sink = nullptr;
    m_->audio_unheard = false;
}

const Picture* PacedHost::take(machine::Time t) {
    std::size_t n = 0;
    while (n < ring_count_ && (*ring_)[(ring_first_ + n) % PICTURES].at <= t) ++n;
    if (n == 0) return nullptr;
    // 60 Hz displays show every picture that stays up for one of their refreshes.
    constexpr machine::Time DISPLAY_REFRESH = machine::PIT_HZ / 60;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        ++passed_over_;
        const machine::Time up = (*ring_)[(ring_first_ + i + 1) % PICTURES].at - (*ring_)[(ring_first_ + i) % PICTURES].at;
        if (up >= DISPLAY_REFRESH) ++passed_over_long_;
    }
    shown_ = (*ring_)[(ring_first_ + n - 1) % PICTURES];
    ring_first_ = (ring_first_ + n) % PICTURES;
    ring_count_ -= n;
    return &shown_;
}

const Picture* PacedHost::pop() {
    if (ring_count_ == 0) return nullptr;
    shown_ = (*ring_)[ring_first_];
    ring_first_ = (ring_first_ + 1) % PICTURES;
    --ring_count_;
    return &shown_;
}

void PacedHost::collect_audio(bool on) {
    if (on && !collect_) {
        audio_first_ = m_->audio_frames;
        audio_count_ = 0;
    }
    collect_ = on;
}

void PacedHost::audio(const std::int16_t* s, std::size_t n) {
    if (!collect_ || seeking_) return;
    if (audio_count_ + n > AUDIO_FRAMES) {
        // The page has not come for it in seconds: what waited is too late to play anyway.
        audio_first_ += audio_count_;
        audio_count_ = 0;
    }
    std::memcpy(audio_.data() + 2 * audio_count_, s, n * 2 * sizeof(std::int16_t));
    audio_count_ += n;
}

}  // namespace host
