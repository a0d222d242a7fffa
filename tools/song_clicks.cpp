// Listens to a recorded song for clicks and DC offset.
//
// Note starts come from the song itself: the sequencer runs here on a bare port bus and every
// interrupt that writes to the card is a trigger. The WAV's first sounding frame is the first
// trigger; the others follow at the timer's rate. At each trigger the energy above 8 kHz, in
// windows of 0.73 ms, must not peak more than the allowed excess above its surroundings: the
// louder of the medians over the 23 ms before and after, so a bright attack that goes on
// sounding is no click, but a spike above both sides is. Surroundings quieter than one step of an
// 8-bit sample at full volume count as that step: below it the card's own grain decides.
//
// Triggers that stop or restart a looped voice (lead, stab) while it sounds are counted apart:
// the song cuts those wherever their loop stands, so what keeps them quiet is the mixer's fade of
// a cut voice, not the samples. They are held to the same goal.
//
// It also reports the DC offset (the mean of each channel over the song), the peak and the RMS
// level.
//
// usage: song_clicks SONG.wav [--max-excess DB] [--max-dc LSB] [--first FRAME]
// Exit status 1 above a goal: 6 dB at any note start, 5 LSB of DC, unless given. --first: the
// frame of the first trigger, for a song that does not start with sound.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/wavetable.h"
#include "platform/pc.h"
#include "sound/sequencer.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double RATE = 44100.0;
constexpr std::uint64_t TIMER_PERIOD = 9943;  // timer input ticks per interrupt
constexpr int WINDOW = 32;                    // energy window, frames
constexpr int REGION_BEFORE = 48;             // the transient is looked for from 1.1 ms before a trigger
constexpr int REGION_AFTER = 96;              // to 2.2 ms after it
constexpr int SURROUNDING = 1000;             // frames of surroundings on each side

struct Wav {
    std::vector<std::int16_t> samples;  // interleaved stereo
    std::size_t frames() const { return samples.size() / 2; }
};

std::uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool read_wav(const char* path, Wav& wav, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error = "cannot read " + std::string(path), false;
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return error = "not a WAV file", false;
    bool format_ok = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = le32(&b[at + 4]);
        const std::size_t body = at + 8, room = std::min<std::size_t>(size, b.size() - body);
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && room >= 16) {
            format_ok = le16(&b[body]) == 1 && le16(&b[body + 2]) == 2 && le32(&b[body + 4]) == 44100 &&
                        le16(&b[body + 14]) == 16;
            if (!format_ok) return error = "not 44,100 Hz 16-bit stereo PCM", false;
        } else if (std::memcmp(&b[at], "data", 4) == 0) {
            if (!format_ok) return error = "data before format", false;
            wav.samples.resize(room / 2);
            for (std::size_t i = 0; i < wav.samples.size(); ++i)
                wav.samples[i] = static_cast<std::int16_t>(le16(&b[body + 2 * i]));
            return true;
        }
        at = body + size + (size & 1);
    }
    return error = "no data chunk", false;
}

// One interrupt that wrote to the card: when, where in the song, what it did to which voice, and
// whether it stopped or restarted a looped voice that was still sounding, wherever its loop stood.
struct Trigger {
    std::uint64_t interrupt;
    int pattern, step;
    std::string what;
    bool cuts_loop;
};

struct Probe final : machine::PortDevice {
    std::vector<std::pair<int, int>> controls;  // (voice, control) written
    int voice = 0, reg = 0;
    bool wrote = false;
    std::uint8_t in8(std::uint16_t) override { return 0; }
    void out8(std::uint16_t port, std::uint8_t value) override {
        wrote = true;
        if (port == 0x342) voice = value;
        else if (port == 0x343) reg = value;
        else if (port == 0x345 && reg == 0x00) controls.push_back({voice, value});
    }
};

constexpr int VOICES = 14;
constexpr int LOOP_BIDI = 0x18, STOP = 0x02;

std::string instrument_of(int voice, bool looping) {
    static const char* names[VOICES] = {"bass drum", "bass drum", "snare", "snare", "tom", "tom", "mallet",
                                        "chord", "bass", "bass", "lead", "lead", "?", "?"};
    return voice == 7 && looping ? "stab" : names[voice];
}

std::vector<Trigger> song_triggers(std::uint64_t interrupts) {
    machine::Machine m;
    Probe probe;
    m.bus.map(0x240, 0x24F, &probe);
    m.bus.map(0x340, 0x347, &probe);
    platform::bind(&m);
    sound::reset_sequencer();
    std::vector<Trigger> out;
    bool looping[VOICES] = {};
    for (std::uint64_t i = 0; i < interrupts; ++i) {
        const int p = sound::sequencer.song_pattern, s = sound::sequencer.song_step;
        probe.controls.clear();
        probe.wrote = false;
        sound::timer_interrupt();
        if (!probe.wrote) continue;
        // Each voice by the control it was left with; a pair's two voices name one instrument.
        Trigger t{i, p, s, "", false};
        bool seen[VOICES] = {};
        for (const auto& [v, first_control] : probe.controls) {
            if (seen[v]) continue;
            seen[v] = true;
            int last = first_control;
            bool stopped_first = false;
            for (const auto& [w, c] : probe.controls)
                if (w == v) last = c, stopped_first = stopped_first || c == STOP;
            const bool was_looping = looping[v];
            looping[v] = last == LOOP_BIDI;
            t.cuts_loop = t.cuts_loop || was_looping;
            const std::string item = instrument_of(v, was_looping || looping[v]) +
                                     (last == STOP ? " stop" : stopped_first ? " start" : " jump");
            if (t.what.find(item) == std::string::npos) t.what += (t.what.empty() ? "" : ", ") + item;
        }
        out.push_back(t);
    }
    platform::bind(nullptr);
    return out;
}

// Fourth-order Butterworth high-pass, two biquads by the bilinear transform.
std::vector<double> high_pass(std::vector<double> x, double hz) {
    const double k = std::tan(PI * hz / RATE);
    for (const double q : {0.54119610, 1.30656296}) {
        const double norm = 1 / (1 + k / q + k * k);
        const double b0 = norm, b1 = -2 * norm, b2 = norm;
        const double a1 = 2 * (k * k - 1) * norm, a2 = (1 - k / q + k * k) * norm;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = y;
            v = y;
        }
    }
    return x;
}

struct Energy {
    std::vector<double> prefix;  // running sum of squares
    double floor = 0;            // the least energy surroundings are taken to have
    explicit Energy(const std::vector<double>& y) : prefix(y.size() + 1, 0.0) {
        for (std::size_t i = 0; i < y.size(); ++i) prefix[i + 1] = prefix[i] + y[i] * y[i];
    }
    std::size_t windows() const { return prefix.size() - 1 - WINDOW; }
    double at(std::size_t from) const { return (prefix[from + WINDOW] - prefix[from]) / WINDOW; }
    double peak(std::size_t from, std::size_t to) const {
        double p = 0;
        for (std::size_t i = from; i < to && i < windows(); ++i) p = std::max(p, at(i));
        return p;
    }
    double median(std::ptrdiff_t from, std::ptrdiff_t to) const {
        std::vector<double> v;
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(from, 0); i < to && i < static_cast<std::ptrdiff_t>(windows());
             i += WINDOW / 4)
            v.push_back(at(static_cast<std::size_t>(i)));
        if (v.empty()) return 0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    }
    // How far, in dB, the loudest window starting in [from, to) stands above both sides; and
    // the level, dB of full scale, of the louder side.
    double excess(std::ptrdiff_t from, std::ptrdiff_t to, double* surroundings_db = nullptr) const {
        const double top =
            peak(static_cast<std::size_t>(std::max<std::ptrdiff_t>(from, 0)), static_cast<std::size_t>(to));
        const double before = median(from - SURROUNDING, from - WINDOW);
        const double after = median(to + WINDOW, to + WINDOW + SURROUNDING);
        const double around = std::max({before, after, floor});
        if (surroundings_db) *surroundings_db = 10 * std::log10(around / (32768.0 * 32768.0));
        return 10 * std::log10(std::max(top, floor) / around);
    }
};

// The window energy above 8 kHz of one step of an 8-bit sample on a voice at full volume.
double one_step_energy() {
    const double step = 32768.0 * static_cast<double>(machine::WavetableCard::MASTER_GAIN) / 256 / 128;
    std::vector<double> x(4 * WINDOW, 0.0);
    for (std::size_t i = x.size() / 2; i < x.size(); ++i) x[i] = step;
    const Energy e(high_pass(x, 8000));
    return e.peak(0, e.windows());
}

double db(double level) { return 20 * std::log10(std::max(level, 1e-9) / 32768.0); }

}  // namespace

struct Tally {
    int clicks = 0, count = 0;
    double worst = -99;
};

int main(int argc, char** argv) {
    double max_excess = 6.0, max_dc = 5.0;
    long first_frame = -1;
    const char* path = nullptr;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        const std::string a = argv[i];
        const bool valued = i + 1 < argc;
        if (a == "--max-excess" && valued) max_excess = std::atof(argv[++i]);
        else if (a == "--max-dc" && valued) max_dc = std::atof(argv[++i]);
        else if (a == "--first" && valued) first_frame = std::atol(argv[++i]);
        else if (!path && a.rfind("--", 0) != 0) path = argv[i];
        else usage = true;
    }
    if (!path || usage) {
        std::fprintf(stderr,
                     "usage: %s SONG.wav [--max-excess DB] [--max-dc LSB] [--first FRAME]\n",
                     argv[0]);
        return 2;
    }
    Wav wav;
    std::string error;
    if (!read_wav(path, wav, error)) {
        std::fprintf(stderr, "song_clicks: %s: %s\n", path, error.c_str());
        return 2;
    }
    std::size_t first = 0;
    while (first < wav.frames() && wav.samples[2 * first] == 0 && wav.samples[2 * first + 1] == 0) ++first;
    if (first_frame >= 0) first = static_cast<std::size_t>(first_frame);
    if (first + 2 * RATE > wav.frames()) {
        std::fprintf(stderr, "song_clicks: %s holds less than two seconds of song\n", path);
        return 2;
    }
    // The first trigger sounds within a few frames; its frame is taken as the first sounding one.
    auto frame_of = [&](std::uint64_t interrupt) {
        return first + static_cast<std::size_t>(interrupt * TIMER_PERIOD * 44100 / machine::PIT_HZ);
    };
    const std::size_t usable = wav.frames() - SURROUNDING - 2 * WINDOW - REGION_AFTER;
    std::uint64_t interrupts = 0;
    while (frame_of(interrupts) < usable) ++interrupts;
    const std::vector<Trigger> triggers = song_triggers(interrupts);

    Energy energy[2] = {Energy({}), Energy({})};
    for (int c = 0; c < 2; ++c) {
        std::vector<double> x(wav.frames());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = wav.samples[2 * i + static_cast<std::size_t>(c)];
        energy[c] = Energy(high_pass(std::move(x), 8000));
        energy[c].floor = one_step_energy();
    }
    std::printf("song from %.3f s to %.3f s: %zu triggers; surroundings count as at least %.1f dBFS above 8 kHz\n",
                first / RATE, wav.frames() / RATE, triggers.size(),
                10 * std::log10(energy[0].floor / (32768.0 * 32768.0)));

    Tally starts, cuts;
    for (const Trigger& t : triggers) {
        const std::ptrdiff_t f = static_cast<std::ptrdiff_t>(frame_of(t.interrupt));
        double e[2], around[2];
        for (int c = 0; c < 2; ++c) e[c] = energy[c].excess(f - REGION_BEFORE, f + REGION_AFTER, &around[c]);
        const int c = e[1] > e[0] ? 1 : 0;
        Tally& tally = t.cuts_loop ? cuts : starts;
        ++tally.count;
        tally.worst = std::max(tally.worst, e[c]);
        if (e[c] > max_excess) {
            ++tally.clicks;
            std::printf("  %s %+5.1f dB %s over %5.1f dBFS at %8.3f s, pattern %d step %2d: %s\n",
                        t.cuts_loop ? "loop cut" : "click   ", e[c], c ? "R" : "L", around[c], f / RATE, t.pattern,
                        t.step, t.what.c_str());
        }
    }
    std::printf("note starts: %d of %d above %+.1f dB, worst %+.1f dB\n", starts.clicks, starts.count, max_excess,
                starts.worst);
    std::printf("note starts that cut a sounding loop: %d of %d above %+.1f dB, worst %+.1f dB\n", cuts.clicks,
                cuts.count, max_excess, cuts.worst);

    double dc[2] = {0, 0}, square[2] = {0, 0};
    int peak = 0;
    for (std::size_t f = first; f < wav.frames(); ++f)
        for (int c = 0; c < 2; ++c) {
            const int s = wav.samples[2 * f + static_cast<std::size_t>(c)];
            dc[c] += s;
            square[c] += static_cast<double>(s) * s;
            peak = std::max(peak, std::abs(s));
        }
    const double n = static_cast<double>(wav.frames() - first);
    for (int c = 0; c < 2; ++c) dc[c] /= n;
    std::printf("DC offset: L %+.2f LSB, R %+.2f LSB; peak %.2f dBFS; RMS L %.2f dBFS, R %.2f dBFS\n", dc[0], dc[1],
                db(peak), db(std::sqrt(square[0] / n)), db(std::sqrt(square[1] / n)));

    bool ok = true;
    if (starts.clicks + cuts.clicks > 0) {
        std::printf("FAIL: %d note starts above %+.1f dB, %d of them cutting a loop\n", starts.clicks + cuts.clicks,
                    max_excess, cuts.clicks);
        ok = false;
    }
    if (std::fabs(dc[0]) >= max_dc || std::fabs(dc[1]) >= max_dc) {
        std::printf("FAIL: DC offset at or above %.1f LSB\n", max_dc);
        ok = false;
    }
    return ok ? 0 : 1;
}
