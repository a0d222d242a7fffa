// Synthesizes the song's eight instruments into the 42,784-byte SampleBank: 8-bit unsigned PCM,
// silence 0x80, each instrument at its fixed place in the bank.
//
// Every pitched instrument is tuned for the frequency values the song plays it at: a voice plays
// 44,100 * n / 512 samples per second, and n = 97 is a C (three cents flat, which centres the
// small errors of the song's other values), so 82 is A, 122 E, 145 G, 183 B, 194 C, 218 D,
// 245 E and 61/65/69/73 the chromatic bass E F F# G. The song then sits in A minor over a
// creeping bass.
//
// The looped instruments are sums of cosines whose phases are 0 or pi at both loop ends, so the
// back-and-forth loop turns at a point of symmetry and plays on without a click.
//
// Nothing clicks where it starts or where the song cuts it: every sound leaves silence through a
// short raised-cosine fade, the one-shots that the song retriggers while they could still sound
// have died away by then, and no sound carries an offset, so the mix has no DC.
//
// usage: gen_sample_bank OUTDIR   (writes OUTDIR/sample_bank.bin)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int BANK_BYTES = 42'784;
constexpr std::size_t STAB_LOOP_START = 5'000, LEAD_LOOP_START = 1'676;  // offsets in each sound

double rate_of(int n) { return 44100.0 * n / 512.0; }

// The frequency the song means by value n, `octave` octaves up or down.
double note_hz(int n, int octave) {
    return 130.81278265 * std::pow(2.0, -3.0 / 1200.0) * n / 97.0 * std::pow(2.0, octave);
}

// Equal-tempered note by semitones from A4, shifted like note_hz.
double tempered(int semitones_from_a4) { return 440.0 * std::pow(2.0, semitones_from_a4 / 12.0 - 3.0 / 1200.0); }

struct Noise {
    std::uint32_t state;
    double next() {  // uniform in [-1, 1)
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

// Raised-cosine fade from sample `from` to silence at `silent`, and silence after it.
void fade_out(std::vector<double>& w, std::size_t from, std::size_t silent) {
    for (std::size_t i = from; i < w.size(); ++i) {
        const double x = static_cast<double>(i - from) / static_cast<double>(silent - from);
        w[i] *= i >= silent ? 0.0 : 0.5 + 0.5 * std::cos(PI * x);
    }
}

// Raised-cosine fade over the first `samples`: the sound leaves silence without a corner.
void fade_in(std::vector<double>& w, std::size_t samples) {
    for (std::size_t i = 0; i < samples && i < w.size(); ++i) w[i] *= 0.5 - 0.5 * std::cos(PI * i / samples);
}

// First-order high-pass at 20 Hz, applied to the faded note: its running sum then swings about
// zero from the first period on, so whatever part of the note is heard before the next trigger
// cuts it, it adds no offset to the mix. A note that starts and ends in silence keeps doing so.
void remove_dc(std::vector<double>& w, double sr) {
    const double a = 1.0 / (1.0 + 2 * PI * 20.0 / sr);
    double x1 = 0, y1 = 0;
    for (double& x : w) {
        const double y = a * (y1 + x - x1);
        x1 = x, y1 = y;
        x = y;
    }
}

void normalise(std::vector<double>& w, double peak) {
    double m = 0;
    for (double x : w) m = std::max(m, std::fabs(x));
    for (double& x : w) x *= peak / m;
}

// A one-shot's common ending: faded in from silence, faded out from `fade_from` to silence at
// `silent`, without offset, at its peak level.
void finish_one_shot(std::vector<double>& w, double sr, std::size_t fade_in_samples, std::size_t fade_from,
                     std::size_t silent, double peak) {
    fade_in(w, fade_in_samples);
    fade_out(w, fade_from, silent);
    remove_dc(w, sr);
    normalise(w, peak);
}

// The same, ending with the sound's last byte.
void finish_one_shot(std::vector<double>& w, double sr, std::size_t fade_in_samples, double fade_out_fraction,
                     double peak) {
    const std::size_t n = w.size();
    finish_one_shot(w, sr, fade_in_samples, n - static_cast<std::size_t>(n * fade_out_fraction), n - 1, peak);
}

// Bass drum: a sine falling fast to G1. The fall is its punch: a noise click on top would stand
// out above everything else the song plays at 8 kHz and up.
std::vector<double> bass_drum() {
    const double sr = rate_of(145);
    std::vector<double> w(1'400);
    double phase = 0;
    const double low = note_hz(145, -2);
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double t = i / sr;
        const double f = low + (170.0 - low) * std::exp(-t / 0.018);
        w[i] = std::sin(phase) * std::exp(-t / 0.060);
        phase += 2 * PI * f / sr;
    }
    finish_one_shot(w, sr, 24, 0.3, 1.0);
    return w;
}

// Snare: a short two-tone body under band-limited noise.
std::vector<double> snare() {
    const double sr = rate_of(194);
    std::vector<double> w(6'034);
    Noise noise{0xBEEF01u};
    double p1 = 0, p2 = 0, prev = 0, lp = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double t = i / sr;
        const double bend = 1.0 + 0.35 * std::exp(-t / 0.012);
        const double body = (std::sin(p1) + 0.5 * std::sin(p2)) * std::exp(-t / 0.045);
        const double white = noise.next();
        const double hp = white - 0.55 * prev;  // tilt towards the highs
        prev = white;
        lp += 0.6 * (hp - lp);
        const double rattle = lp * (0.7 * std::exp(-t / 0.09) + 0.3 * std::exp(-t / 0.17));
        w[i] = 0.7 * body + 0.7 * rattle;
        p1 += 2 * PI * tempered(-14) * bend / sr;  // G3
        p2 += 2 * PI * tempered(-14) * 1.68 * bend / sr;
    }
    finish_one_shot(w, sr, 8, 0.35, 1.0);
    return w;
}

// Tom: settles on C3 at n = 97 after a short downward bend; played at 82 and 122 for A and E.
// The fill retriggers it after 250 ms, so by then it has rung out: cut while sounding, it would
// click.
std::vector<double> tom() {
    const double sr = rate_of(97);
    std::vector<double> w(5'658);
    Noise noise{0x70A70Au};
    double phase = 0, lp1 = 0, lp2 = 0;
    const double f0 = note_hz(97, 0);
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double t = i / sr;
        const double f = f0 * (1.0 + 0.25 * std::exp(-t / 0.02));
        lp1 += 0.2 * (noise.next() - lp1);  // a soft stick: two poles keep it below the highs
        lp2 += 0.2 * (lp1 - lp2);
        w[i] = (std::sin(phase) + 0.22 * std::sin(2 * phase) * std::exp(-t / 0.06)) * std::exp(-t / 0.10) +
               0.5 * lp2 * std::exp(-t / 0.02);
        phase += 2 * PI * f / sr;
    }
    // Silent from 200 ms of its own time: 237 ms at n = 82, the lowest the fill plays it.
    finish_one_shot(w, sr, 12, 1'000, 1'670, 0.75);
    return w;
}

// Mallet: a short marimba-like note, D5 at n = 218 and E5 at 245.
std::vector<double> mallet() {
    const double sr = rate_of(218);
    std::vector<double> w(2'697);
    const double f0 = note_hz(218, 1);
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double t = i / sr, x = 2 * PI * f0 * t;
        w[i] = std::sin(x) * std::exp(-t / 0.045) + 0.2 * std::sin(4 * x) * std::exp(-t / 0.03) +
               0.12 * std::sin(2 * x) * std::exp(-t / 0.025);
    }
    finish_one_shot(w, sr, 24, 0.3, 0.5);
    return w;
}

// Electric-piano chord of A minor (A3 C4 E4) at n = 194.
std::vector<double> piano_chord() {
    const double sr = rate_of(194);
    std::vector<double> w(9'954);
    const double notes[] = {tempered(-12), tempered(-9), tempered(-5)};
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double t = i / sr;
        double s = 0;
        for (double f : notes)
            for (double detune : {0.9986, 1.0014}) {  // two slightly detuned tines per note
                const double x = 2 * PI * f * detune * t;
                s += std::sin(x) + 0.3 * std::sin(2 * x) * std::exp(-t / 0.12) +
                     0.1 * std::sin(3 * x) * std::exp(-t / 0.05) + 0.06 * std::sin(7 * x) * std::exp(-t / 0.015);
            }
        w[i] = s * std::exp(-t / 0.26);
    }
    finish_one_shot(w, sr, 40, 0.3, 0.6);
    return w;
}

// A looped tone or chord: partials cos(2 pi h m / (2 L) (i - loop_start)) with m whole, so every
// partial is at phase 0 or pi at both loop ends. Bright at the attack, settling by the loop start
// to the steady timbre that the loop holds.
struct Tone {
    double hz;
    double odd, even;  // partial weights (over h) for odd and even harmonics
};

std::vector<double> looped(std::size_t length, std::size_t loop_start, int n, const std::vector<Tone>& tones,
                           double top_hz, double sustain, double steady_roll_off, double attack_bright,
                           std::size_t fade_in_samples) {
    const double sr = rate_of(n);
    const double L = static_cast<double>(length - 1 - loop_start);
    std::vector<double> w(length, 0.0);
    for (const Tone& tone : tones) {
        const double m = std::round(2.0 * L * tone.hz / sr);  // half periods across the loop
        const double cycles = m / (2.0 * L);                  // per sample
        for (int h = 1; h * cycles * sr < top_hz; ++h) {
            const double weight = (h % 2 ? tone.odd : tone.even) / h;
            const double steady = std::exp(-(h - 1) * steady_roll_off);
            for (std::size_t i = 0; i < length; ++i) {
                const double before = i < loop_start ? 1.0 - static_cast<double>(i) / loop_start : 0.0;
                const double shape = before * before;  // flat as it reaches the loop
                const double a = weight * (steady + attack_bright * (1.0 - steady) * shape);
                w[i] += a * std::cos(2 * PI * h * cycles * (static_cast<double>(i) - static_cast<double>(loop_start)));
            }
        }
    }
    for (std::size_t i = 0; i < length; ++i) {
        const double before = i < loop_start ? 1.0 - static_cast<double>(i) / loop_start : 0.0;
        w[i] *= sustain + (1.0 - sustain) * before * before;
    }
    fade_in(w, fade_in_samples);
    return w;
}

// Brass-like stab of A minor over E (E4 A4 C5), looped, at n = 245.
std::vector<double> stab() {
    auto w = looped(7'000, STAB_LOOP_START, 245,
                    {{tempered(-5), 1.0, 0.8}, {tempered(0), 1.0, 0.8}, {tempered(3), 1.0, 0.8}}, 6000.0, 0.55, 0.28,
                    1.0, 48);
    normalise(w, 0.6);
    return w;
}

// Bass: a plucked sawtooth whose brightness closes as it decays; E2 at n = 61. The song
// retriggers it 250 ms after a note at the earliest, so it has died away by then: cut while
// sounding, it would click.
std::vector<double> bass() {
    const double sr = rate_of(61);
    std::vector<double> w(6'504);
    const double f0 = note_hz(61, 0);
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double t = i / sr, x = 2 * PI * f0 * t;
        const double close = 0.10 + 0.45 * (1.0 - std::exp(-t / 0.10));
        double s = 0.6 * std::sin(x);  // a little extra body under the saw
        for (int h = 1; h * f0 < 0.42 * sr; ++h) s += std::sin(h * x) / h * std::exp(-(h - 1) * close);
        w[i] = s * (0.65 * std::exp(-t / 0.09) + 0.35 * std::exp(-t / 0.32));
    }
    // Silent from 240 ms at n = 61, earlier at the higher notes.
    finish_one_shot(w, sr, 10, 500, 1'260, 0.8);
    return w;
}

// Lead: a hollow, square-ish tone, E4 at n = 245, looped; whole tones and the arpeggio two
// octaves up come from the song's frequency values. Its attack swells but does not brighten: in
// the arpeggio it lasts 20 ms, and highs that died away so fast would stand out as a click.
std::vector<double> lead() {
    auto w = looped(3'537, LEAD_LOOP_START, 245, {{note_hz(245, 0), 1.0, 0.35}}, 4000.0, 0.7, 0.2, 0.0, 150);
    double loop_peak = 0;
    for (std::size_t i = LEAD_LOOP_START; i < w.size(); ++i) loop_peak = std::max(loop_peak, std::fabs(w[i]));
    for (double& x : w) x *= 0.48 / loop_peak;  // the held note at peak 61 of 127
    return w;
}

// Rounds w[from, to) to whole steps that sum to zero: the few values closest to the rounding
// boundary go the other way, so the stored sound carries no offset at all.
void quantise(const std::vector<double>& w, std::size_t from, std::size_t to, std::vector<long>& q) {
    long sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        q[i] = std::clamp(std::lround(w[i] * 127.0), -127L, 127L);
        sum += q[i];
    }
    const long target = 0;
    std::vector<std::size_t> order;
    for (std::size_t i = from + 1; i + 1 < to; ++i) order.push_back(i);
    const int way = target > sum ? 1 : -1;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return way * (w[x] * 127.0 - q[x]) > way * (w[y] * 127.0 - q[y]);
    });
    for (std::size_t k = 0; k < order.size() && sum != target; ++k) {
        const long v = q[order[k]] + way;
        if (v < -127 || v > 127) continue;
        q[order[k]] = v;
        sum += way;
    }
}

// A one-shot sums to nothing as a whole; a looped sound in its attack and in its loop apart.
void append(std::vector<std::uint8_t>& bank, const std::vector<double>& w, std::size_t loop_start = 0) {
    std::vector<long> q(w.size());
    if (loop_start > 0) quantise(w, 0, loop_start, q);
    quantise(w, loop_start, w.size(), q);
    q.front() = 0;
    if (loop_start == 0) q.back() = 0;
    for (long v : q) bank.push_back(static_cast<std::uint8_t>(128 + v));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    std::vector<std::uint8_t> bank;
    bank.reserve(BANK_BYTES);
    append(bank, bass_drum());
    append(bank, snare());
    append(bank, tom());
    append(bank, mallet());
    append(bank, piano_chord());
    append(bank, stab(), STAB_LOOP_START);
    append(bank, bass());
    append(bank, lead(), LEAD_LOOP_START);
    if (bank.size() != BANK_BYTES) {
        std::fprintf(stderr, "bank is %zu bytes, not %d\n", bank.size(), BANK_BYTES);
        return 1;
    }
    const std::string path = std::string(argv[1]) + "/sample_bank.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bank.data(), 1, bank.size(), f) != bank.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
