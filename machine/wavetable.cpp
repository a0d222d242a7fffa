#include "machine/wavetable.h"

#include <algorithm>
#include <cstring>

namespace machine {

namespace {

constexpr std::uint16_t PORT_MIX = 0x240;
constexpr std::uint16_t PORT_IRQ_STATUS = 0x246;
constexpr std::uint16_t PORT_MIDI = 0x340;
constexpr std::uint16_t PORT_VOICE = 0x342;
constexpr std::uint16_t PORT_REGISTER = 0x343;
constexpr std::uint16_t PORT_DATA_LOW = 0x344;
constexpr std::uint16_t PORT_DATA_HIGH = 0x345;
constexpr std::uint16_t PORT_RAM = 0x347;

constexpr std::uint32_t RAM_MASK = WavetableCard::RAM_BYTES - 1;
constexpr std::uint32_t ADDRESS_MASK = 0x1FFFFFFFu;  // 20 address bits and 9 fraction bits

// 2^(k/256) for k = 0..256 in Q30, built with integers only: the 256th root of two by eight
// square roots in Q62, then powers of it.
constexpr unsigned __int128 isqrt128(unsigned __int128 x) {
    if (x == 0) return 0;
    unsigned __int128 r = x, y = (r + 1) / 2;
    while (y < r) {
        r = y;
        y = (r + x / r) / 2;
    }
    return r;
}

struct ExpTable {
    std::uint32_t q30[257];
};

constexpr ExpTable make_exp_table() {
    constexpr int Q = 62;
    unsigned __int128 root = static_cast<unsigned __int128>(2) << Q;
    for (int i = 0; i < 8; ++i) root = isqrt128(root << Q);
    ExpTable t{};
    unsigned __int128 x = static_cast<unsigned __int128>(1) << Q;
    for (int k = 0; k <= 256; ++k) {
        t.q30[k] = static_cast<std::uint32_t>((x + (static_cast<unsigned __int128>(1) << (Q - 31))) >> (Q - 30));
        x = (x * root) >> Q;
    }
    return t;
}
constexpr ExpTable EXP = make_exp_table();
static_assert(EXP.q30[0] == (1u << 30) && EXP.q30[256] == (1u << 31));

struct PanTable {
    std::int64_t q16[16];
};
constexpr PanTable make_pan_table() {
    PanTable t{};
    for (int p = 0; p < 16; ++p) {
        // sqrt(p / 15) in Q16, rounded: isqrt of p / 15 in Q32.
        const unsigned __int128 q32 = (static_cast<unsigned __int128>(p) << 32) / 15;
        const unsigned __int128 q16x4 = isqrt128(q32 << 4);  // sqrt in Q18
        t.q16[p] = static_cast<std::int64_t>((q16x4 + 2) >> 2);
    }
    return t;
}
constexpr PanTable PAN = make_pan_table();
static_assert(PAN.q16[0] == 0 && PAN.q16[15] == 65536);

// The card signals "no interrupt pending" with the top bits of its interrupt source register.
constexpr std::uint8_t NO_VOICE_INTERRUPT = 0xE0;

}  // namespace

std::int64_t WavetableCard::level_gain(std::uint16_t level) {
    level &= 0x0FFF;
    if (level == 0) return 0;
    const int exponent = level >> 8, mantissa = level & 0xFF;
    // (level - 4095) / 256 = exponent - 16 + (mantissa + 1) / 256
    const int shift = 30 - exponent;
    const std::uint32_t x = EXP.q30[mantissa + 1];
    return static_cast<std::int64_t>((x + (1u << (shift - 1))) >> shift);
}

std::int64_t WavetableCard::pan_gain_left(std::uint8_t pan) { return PAN.q16[15 - (pan & 0x0F)]; }
std::int64_t WavetableCard::pan_gain_right(std::uint8_t pan) { return PAN.q16[pan & 0x0F]; }

WavetableCard::WavetableCard(Machine& m) : machine_(m), ram_(new std::uint8_t[RAM_BYTES]) {
    std::memset(ram_.get(), 0, RAM_BYTES);
    reset_chip();
    m.bus.map(0x240, 0x24F, this);
    m.bus.map(0x340, 0x347, this);
    m.audio_source = this;
}

WavetableCard::~WavetableCard() {
    machine_.bus.unmap(0x240, 0x24F);
    machine_.bus.unmap(0x340, 0x347);
    if (machine_.audio_source == this) machine_.audio_source = nullptr;
}

bool WavetableCard::output_enabled() const {
    // Running, digital output on, and the line output not disabled in the mixer.
    return (reset_ & 0x03) == 0x03 && (mix_control_ & 0x02) == 0;
}

void WavetableCard::reset_chip() {
    for (Voice& v : voices_) {
        v = Voice{};
        update_gain(v);
    }
    active_voices_ = 0xCD;
    dma_control_ = timer_control_ = sampling_control_ = 0;
}

void WavetableCard::update_gain(Voice& v) {
    const std::int64_t level = level_gain(static_cast<std::uint16_t>(v.volume >> 4));
    v.gain_left = (((level * pan_gain_left(v.pan)) >> 16) * MASTER_GAIN) >> 8;
    v.gain_right = (((level * pan_gain_right(v.pan)) >> 16) * MASTER_GAIN) >> 8;
}

// Only a voice that is running can be cut; what it last played goes to the tail, on top of what is
// left of an earlier one, so the sum fades from exactly where the output stood.
void WavetableCard::cut(Voice& v) {
    if (!v.running()) return;
    v.tail_left = v.tail_left * v.tail_frames / TAIL_FRAMES + v.held_left;
    v.tail_right = v.tail_right * v.tail_frames / TAIL_FRAMES + v.held_right;
    v.tail_frames = TAIL_FRAMES;
    v.held_left = v.held_right = 0;
}

std::uint8_t WavetableCard::in8(std::uint16_t port) {
    switch (port) {
        case PORT_IRQ_STATUS: return 0x00;  // nothing pending; reading clears it
        case PORT_VOICE: return voice_select_;
        case PORT_REGISTER: return register_select_;
        case PORT_DATA_HIGH: return read_register8();
        case PORT_RAM: {
            const std::uint32_t a = ((static_cast<std::uint32_t>(ram_address_high_) & 0x0F) << 16) | ram_address_low_;
            return ram_[a];
        }
        default: return 0xFF;
    }
}

void WavetableCard::out8(std::uint16_t port, std::uint8_t value) {
    switch (port) {
        case PORT_MIX: mix_control_ = value; break;
        case PORT_MIDI: break;  // the MIDI interface is not used
        case PORT_VOICE: voice_select_ = value & 0x1F; break;
        case PORT_REGISTER: register_select_ = value; break;
        case PORT_DATA_LOW: data_low_ = value; break;
        case PORT_DATA_HIGH:
            // A 16-bit register takes the latched low byte with this one; an 8-bit one just this.
            switch (register_select_) {
                case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x09: case 0x0A: case 0x0B:
                case 0x43:
                    write_register16(static_cast<std::uint16_t>(data_low_ | (value << 8)));
                    break;
                default: write_register8(value); break;
            }
            break;
        case PORT_RAM: {
            const std::uint32_t a = ((static_cast<std::uint32_t>(ram_address_high_) & 0x0F) << 16) | ram_address_low_;
            ram_[a] = value;
            break;
        }
        default: break;
    }
}

void WavetableCard::out16(std::uint16_t port, std::uint16_t value) {
    if (port == PORT_DATA_LOW) {
        out8(PORT_DATA_LOW, static_cast<std::uint8_t>(value & 0xFF));
        out8(PORT_DATA_HIGH, static_cast<std::uint8_t>(value >> 8));
    } else {
        PortDevice::out16(port, value);
    }
}

void WavetableCard::write_register16(std::uint16_t value) {
    Voice& v = voices_[voice_select_];
    switch (register_select_) {
        case 0x01: v.frequency = value; break;
        // High parts hold address bits 19..7 in bits 12..0; low parts bits 6..0 in 15..9 and the
        // fraction below: side by side they are the 20.9 address.
        case 0x02: v.start = (v.start & 0xFFFFu) | (static_cast<std::uint32_t>(value & 0x1FFF) << 16); break;
        case 0x03: v.start = (v.start & ~0xFFFFu) | value; break;
        case 0x04: v.end = (v.end & 0xFFFFu) | (static_cast<std::uint32_t>(value & 0x1FFF) << 16); break;
        case 0x05: v.end = (v.end & ~0xFFFFu) | value; break;
        case 0x09:
            v.volume = value;
            update_gain(v);
            break;
        case 0x0A:
        case 0x0B: {
            const std::uint32_t p = register_select_ == 0x0A
                                        ? (v.position & 0xFFFFu) | (static_cast<std::uint32_t>(value & 0x1FFF) << 16)
                                        : (v.position & ~0xFFFFu) | value;
            if (p != v.position) cut(v);
            v.position = p;
            break;
        }
        case 0x43: ram_address_low_ = value; break;
        default: break;
    }
}

void WavetableCard::write_register8(std::uint8_t value) {
    Voice& v = voices_[voice_select_];
    switch (register_select_) {
        case 0x00:
            if (value & (CTRL_STOPPED | CTRL_STOP)) cut(v);
            v.control = value;
            break;
        case 0x0C:
            v.pan = value & 0x0F;
            update_gain(v);
            break;
        case 0x0D: v.ramp_control = value; break;
        case 0x0E: active_voices_ = value; break;
        case 0x41: dma_control_ = value; break;
        case 0x44: ram_address_high_ = value; break;
        case 0x45: timer_control_ = value; break;
        case 0x49: sampling_control_ = value; break;
        case 0x4C:
            // Leaving the run state resets the synthesizer: every voice halted.
            if ((value & 0x01) == 0) reset_chip();
            reset_ = value;
            break;
        default: break;
    }
}

std::uint8_t WavetableCard::read_register8() {
    const Voice& v = voices_[voice_select_];
    switch (register_select_) {
        case 0x80: return v.control;
        case 0x8C: return v.pan;
        case 0x8D: return v.ramp_control;
        case 0x8E: return active_voices_;
        case 0x8F: return static_cast<std::uint8_t>(NO_VOICE_INTERRUPT | voice_select_);
        case 0x41: return 0x00;  // DMA interrupt status, cleared by the read
        case 0x49: return 0x00;  // sampling interrupt status, likewise
        case 0x4C: return reset_;
        default: return 0xFF;
    }
}

namespace {

// The sample at 20.9 position pos, interpolated towards the next byte, times 512.
inline std::int64_t sample_at(const std::uint8_t* ram, std::uint32_t pos) {
    const std::uint32_t a = pos >> 9, frac = pos & 0x1FF;
    const std::int32_t s0 = static_cast<std::int8_t>(ram[a & RAM_MASK]);
    const std::int32_t s1 = static_cast<std::int8_t>(ram[(a + 1) & RAM_MASK]);
    return s0 * 512 + (s1 - s0) * static_cast<std::int32_t>(frac);
}

// One voice over `frames` output frames: the sample at the position, then the position advanced
// by n/512, stopping or reflecting at the loop's ends. SIDES says which channels the pan reaches
// (1 left, 2 right, 3 both), so a hard-panned voice mixes one. Not HEARD, nothing is mixed and
// only the last frame's sample is taken, for the value the voice holds.
template <int SIDES, bool HEARD>
void mix_frames(WavetableCard::Voice& v, const std::uint8_t* ram, std::int64_t* acc, std::size_t frames) {
    using Card = WavetableCard;
    const std::uint32_t step = static_cast<std::uint32_t>(v.frequency >> 1);
    const std::uint32_t start = v.start & ADDRESS_MASK, end = v.end & ADDRESS_MASK;
    std::uint32_t pos = v.position & ADDRESS_MASK;
    std::uint8_t control = v.control;
    const bool loop = (control & Card::CTRL_LOOP) != 0, bidi = (control & Card::CTRL_BIDI) != 0;
    const std::int64_t gl = v.gain_left, gr = v.gain_right;
    std::int64_t last = 0;  // the value of the last frame played, silence once the voice ends
    bool played = false;    // not HEARD: a frame was played, from last_pos
    std::uint32_t last_pos = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const bool backward = (control & Card::CTRL_BACKWARD) != 0;
        if (!loop && (backward ? pos <= start : pos >= end)) {
            control |= Card::CTRL_STOPPED;
            last = 0;
            played = false;
            break;
        }
        if constexpr (HEARD) {
            const std::int64_t value = sample_at(ram, pos);
            if (SIDES & 1) acc[2 * i] += value * gl;
            if (SIDES & 2) acc[2 * i + 1] += value * gr;
            if (SIDES != 0) last = value;
        } else {
            played = true;
            last_pos = pos;
        }
        if (!backward) {
            pos += step;
            if (loop && pos >= end) {
                const std::uint32_t over = pos - end;
                if (bidi) {
                    pos = over <= end - start ? end - over : start;
                    control |= Card::CTRL_BACKWARD;
                } else {
                    pos = over <= end - start ? start + over : start;
                }
            }
        } else {
            const std::uint32_t room = pos - std::min(pos, start);
            if (step < room) {
                pos -= step;
            } else if (loop) {
                const std::uint32_t over = step - room;
                if (bidi) {
                    pos = over <= end - start ? start + over : end;
                    control = static_cast<std::uint8_t>(control & ~Card::CTRL_BACKWARD);
                } else {
                    pos = over <= end - start ? end - over : end;
                }
            } else {
                pos = start;
            }
        }
        pos &= ADDRESS_MASK;
    }
    if (!HEARD && SIDES != 0 && played) last = sample_at(ram, last_pos);
    v.position = pos;
    v.control = control;
    v.held_left = last * gl;
    v.held_right = last * gr;
}

// The fading tail of a cut; with acc null it only runs down.
void mix_tail(WavetableCard::Voice& v, std::int64_t* acc, std::size_t frames) {
    if (!acc) {
        v.tail_frames -= std::min<std::int64_t>(v.tail_frames, static_cast<std::int64_t>(frames));
        return;
    }
    constexpr std::int64_t T = WavetableCard::TAIL_FRAMES;
    for (std::size_t i = 0; i < frames && v.tail_frames > 0; ++i) {
        --v.tail_frames;
        acc[2 * i] += v.tail_left * v.tail_frames / T;
        acc[2 * i + 1] += v.tail_right * v.tail_frames / T;
    }
}

// Up to k steps at once, as the frame-by-frame rule above takes them, where that is plain
// arithmetic: a one-shot until it ends, and, with a step no longer than the loop, a loop from
// inside it, forward, backward, or back and forth as one lap of twice the loop. Returns the steps
// taken; none where that does not hold.
std::uint64_t leap(std::uint32_t& pos, std::uint8_t& control, std::uint32_t start, std::uint32_t end,
                   std::uint32_t step, std::uint64_t k) {
    using Card = WavetableCard;
    const bool backward = (control & Card::CTRL_BACKWARD) != 0;
    if ((control & Card::CTRL_LOOP) == 0) {
        // Steps are taken while the position has not reached its end; past the top of the address
        // space it would wrap.
        if (step == 0) return k;
        if (backward) {
            if (pos <= start) return 0;
            const std::uint64_t until = (pos - start + step - 1) / step;
            const std::uint64_t n = std::min(k, until);
            pos = n == until ? start : static_cast<std::uint32_t>(pos - n * step);
            return n;
        }
        if (pos >= end || std::uint64_t{end} + step > ADDRESS_MASK) return 0;
        const std::uint64_t n = std::min<std::uint64_t>(k, (end - pos + step - 1) / step);
        pos = static_cast<std::uint32_t>(pos + n * step);
        return n;
    }
    if (start >= end || step > end - start) return 0;
    const std::uint64_t len = end - start, travel = k * step;
    // Forward the position runs in [start, end), backward in (start, end].
    if (backward ? pos <= start || pos > end : pos < start || pos >= end) return 0;
    const std::uint64_t from = backward ? end - pos : pos - start;  // how far along its way
    if ((control & Card::CTRL_BIDI) == 0) {
        const std::uint64_t along = (from + travel) % len;
        pos = static_cast<std::uint32_t>(backward ? end - along : start + along);
        return k;
    }
    const std::uint64_t lap = (from + (backward ? len : 0) + travel) % (2 * len);
    if (lap < len) {
        pos = static_cast<std::uint32_t>(start + lap);
        control = static_cast<std::uint8_t>(control & ~Card::CTRL_BACKWARD);
    } else {
        pos = static_cast<std::uint32_t>(end - (lap - len));
        control |= Card::CTRL_BACKWARD;
    }
    return k;
}

}  // namespace

void WavetableCard::mix_voice(Voice& v, std::int64_t* acc, std::size_t frames) {
    // A silent voice still moves: its position runs on as if it were heard.
    const int sides = (v.gain_left != 0 ? 1 : 0) | (v.gain_right != 0 ? 2 : 0);
    const std::uint8_t* ram = ram_.get();
    if (!acc) {
        // The voice leaps as far as it can short of its last frame, which is played as it comes
        // for the value it leaves held; the rest go frame by frame.
        std::uint32_t pos = v.position & ADDRESS_MASK;
        std::uint8_t control = v.control;
        if (frames > 1) {
            frames -= leap(pos, control, v.start & ADDRESS_MASK, v.end & ADDRESS_MASK,
                           static_cast<std::uint32_t>(v.frequency >> 1), frames - 1);
            v.position = pos;
            v.control = control;
        }
        if (sides == 0)
            mix_frames<0, false>(v, ram, acc, frames);
        else
            mix_frames<3, false>(v, ram, acc, frames);
        return;
    }
    switch (sides) {
        case 1: mix_frames<1, true>(v, ram, acc, frames); break;
        case 2: mix_frames<2, true>(v, ram, acc, frames); break;
        case 3: mix_frames<3, true>(v, ram, acc, frames); break;
        default: mix_frames<0, true>(v, ram, acc, frames); break;
    }
}

void WavetableCard::render(std::int16_t* out, std::size_t frames) {
    constexpr std::size_t CHUNK = 512;
    std::int64_t acc[2 * CHUNK];
    const bool running = (reset_ & 0x01) != 0;
    const bool audible = output_enabled();
    const int active = std::min(active_voices(), VOICES);
    while (frames > 0) {
        const std::size_t n = std::min(frames, CHUNK);
        std::fill(acc, acc + 2 * n, std::int64_t{0});
        if (running)
            for (int k = 0; k < active; ++k) {
                Voice& v = voices_[static_cast<std::size_t>(k)];
                if (v.tail_frames > 0) mix_tail(v, acc, n);
                if (v.running()) mix_voice(v, acc, n);
            }
        for (std::size_t i = 0; i < 2 * n; ++i) {
            // sample x 512 times Q16 gain: 2^25 is one full-scale sample at unity, 32,768 out.
            const std::int64_t s = audible ? (acc[i] + (std::int64_t{1} << 16)) >> 17 : 0;
            out[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(s, -32768, 32767));
        }
        out += 2 * n;
        frames -= n;
    }
}

void WavetableCard::skip(std::size_t frames) {
    if ((reset_ & 0x01) == 0) return;
    const int active = std::min(active_voices(), VOICES);
    for (int k = 0; k < active; ++k) {
        Voice& v = voices_[static_cast<std::size_t>(k)];
        if (v.tail_frames > 0) mix_tail(v, nullptr, frames);
        if (v.running()) mix_voice(v, nullptr, frames);
    }
}

}  // namespace machine
