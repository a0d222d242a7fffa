// The instrument bank: tuning, silence at start and end, smooth loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assets/sample_bank.h"
#include "sound/card.h"
#include "sound/instruments.h"

namespace {

// Judges the sample bank by measuring its waveforms. For pitch, a window of bytes is centred on
// zero, given the playback rate of a song frequency value, scanned for its strongest frequencies
// and named as notes. The silence and loop tests look at the sample values directly, using the
// instrument table's first, last and loop_start as inclusive offsets into the bank.
const sound::Instrument* const I = sound::INSTRUMENTS;

// The rate is proportional to n, so doubling n raises the sound an octave; n = 61 gives about 5254
// Hz.
double rate_of(int n) { return 44100.0 * n / 512.0; }

// Both ends are included, so 300 to 2300 yields 2001 samples. Taking off 128 puts silence (0x80)
// at zero, which keeps a constant offset out of the spectrum.
std::vector<double> bytes(std::uint32_t first, std::uint32_t last) {
    std::vector<double> w;
    for (std::uint32_t a = first; a <= last; ++a) w.push_back(static_cast<double>(assets::sample_bank[a]) - 128.0);
    return w;
}

// Correlates the window with a cosine and a sine at the one frequency f, which need not fall on an
// FFT bin; hypot makes the result independent of phase. The sum is not divided by the length, so
// magnitudes compare only within the same window. Needs at least two samples, as the Hann taper
// divides by n - 1.
double magnitude(const std::vector<double>& w, double rate, double f) {
    const double pi = 3.14159265358979323846;
    const std::size_t n = w.size();
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double win = 0.5 - 0.5 * std::cos(2 * pi * i / (n - 1));
        re += win * w[i] * std::cos(2 * pi * f * i / rate);
        im += win * w[i] * std::sin(2 * pi * f * i / rate);
    }
    return std::hypot(re, im);
}

// Local maxima of a Hann-windowed spectrum, strongest first: scanned in 10-cent steps, each
// refined to half a cent.
std::vector<double> peaks(const std::vector<double>& w, double rate, double lo, double hi) {
    // Steps are ratios, 1200 cents to the octave, so the scan is equally fine at low and high
    // pitch.
    auto cents = [](double f, double c) { return f * std::pow(2.0, c / 1200); };
    std::vector<std::pair<double, double>> spectrum;  // (Hz, magnitude)
    for (double f = lo; f <= hi; f = cents(f, 10)) spectrum.emplace_back(f, magnitude(w, rate, f));
    // Pairs are swapped to (magnitude, Hz) here so that sorting ranks by strength. The scan's two
    // end points lack a neighbour and can't be maxima.
    std::vector<std::pair<double, double>> maxima;
    for (std::size_t k = 1; k + 1 < spectrum.size(); ++k)
        if (spectrum[k].second > spectrum[k - 1].second && spectrum[k].second >= spectrum[k + 1].second)
            maxima.push_back({spectrum[k].second, spectrum[k].first});
    std::sort(maxima.rbegin(), maxima.rend());
    // Trimmed before the costly refinement; the coarse ranking is kept afterwards.
    if (maxima.size() > 4) maxima.resize(4);
    std::vector<double> hz;
    for (const auto& m : maxima) {
        double best = m.second, top = m.first;
        for (double c = -10; c <= 10; c += 0.5) {
            const double mag = magnitude(w, rate, cents(m.second, c));
            if (mag > top) top = mag, best = cents(m.second, c);
        }
        hz.push_back(best);
    }
    return hz;
}

// Note name and cents off equal temperament.
std::string note_of(double hz, double* cents) {
    static const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // MIDI 69 is A4 at 440 Hz. For 82.4 Hz this gives 40: 40 % 12 = 4 is E and 40 / 12 - 1 = 2, so
    // "E2".
    const double midi = 69 + 12 * std::log2(hz / 440.0);
    const int nearest = static_cast<int>(std::lround(midi));
    *cents = 100 * (midi - nearest);
    return names[nearest % 12] + std::to_string(nearest / 12 - 1);
}

struct Pitched {
    int instrument;
    std::uint32_t from, to;  // window, offsets in the instrument
    std::vector<std::pair<int, const char*>> plays;  // the song's frequency values and their notes
};

// Each pitched instrument, at each frequency value the song gives it, lands on its note.
TEST(SampleBank, PitchedInstrumentsAreInTuneAtTheSongsFrequencies) {
    const Pitched cases[] = {
        {6, 300, 2'300, {{61, "E2"}, {65, "F2"}, {69, "F#2"}, {73, "G2"}}},
        {7, 1'676, 3'536, {{245, "E4"}, {218, "D4"}, {194, "C4"}, {183, "B3"}, {979, "E6"}, {872, "D6"},
                           {777, "C6"}, {733, "B5"}}},
        {3, 60, 1'200, {{218, "D5"}, {245, "E5"}}},
        {2, 500, 1'600, {{97, "C3"}, {82, "A2"}, {122, "E3"}}},
    };
    for (const Pitched& c : cases) {
        const std::vector<double> w = bytes(I[c.instrument].first + c.from, I[c.instrument].first + c.to);
        for (const auto& [n, want] : c.plays) {
            const std::vector<double> found = peaks(w, rate_of(n), 40, 2'000);
            // Stops the test here, since front() on an empty vector is undefined.
            ASSERT_FALSE(found.empty()) << "instrument " << c.instrument << " is silent in its window";
            const double hz = found.front();
            double cents = 0;
            EXPECT_EQ(note_of(hz, &cents), want) << "instrument " << c.instrument << " at " << n;
            // The nearest note is never more than 50 cents away, so the name alone would pass a
            // badly tuned sample.
            EXPECT_LE(std::fabs(cents), 15.0) << "instrument " << c.instrument << " at " << n << ": " << hz << " Hz";
        }
    }
}

// The two chords: A minor, and A minor over E.
TEST(SampleBank, ChordsAreAMinorInTune) {
    // The notes must be listed in string order, not by pitch: E4 comes after A4 and C5.
    struct Chord { int instrument; std::uint32_t from, to; int n; std::vector<std::string> notes; };
    for (const Chord& c : {Chord{4, 800, 4'800, 194, {"A3", "C4", "E4"}}, Chord{5, 5'000, 6'999, 245, {"A4", "C5", "E4"}}}) {
        const std::vector<double> w = bytes(I[c.instrument].first + c.from, I[c.instrument].first + c.to);
        std::vector<double> top = peaks(w, rate_of(c.n), 180, 600);
        // Up to four peaks come back, strongest first; the fourth is not part of the comparison.
        top.resize(3);
        std::vector<std::string> names;
        for (double hz : top) {
            double cents = 0;
            names.push_back(note_of(hz, &cents));
            EXPECT_LE(std::fabs(cents), 15.0) << "instrument " << c.instrument << ": " << hz << " Hz";
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.notes) << "instrument " << c.instrument;
    }
}

TEST(SampleBank, EveryInstrumentStartsFromSilenceAndOneShotsEndInIt) {
    ASSERT_EQ(assets::sample_bank.size(), sound::SAMPLE_BANK_BYTES);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(assets::sample_bank[I[k].first], 0x80) << k;
        // A looped instrument has no end to fall silent at, so only its first byte is checked.
        if (I[k].looped) continue;
        for (std::uint32_t a = I[k].last - 15; a <= I[k].last; ++a)
            EXPECT_NEAR(assets::sample_bank[a], 0x80, 1) << "instrument " << k << " byte " << a;
        EXPECT_EQ(assets::sample_bank[I[k].last], 0x80) << k;
    }
}

// A back-and-forth loop turns without a click when the waveform is flat at each end: the turn then
// bends it no more sharply than the waveform bends anywhere inside the loop.
TEST(SampleBank, LoopsTurnSmoothlyAtBothEnds) {
    for (int k : {5, 7}) {
        const std::vector<double> w = bytes(I[k].loop_start, I[k].last);
        double bend = 0;
        // The second difference measures how sharply the waveform bends at a sample.
        for (std::size_t i = 1; i + 1 < w.size(); ++i) bend = std::max(bend, std::fabs(w[i - 1] - 2 * w[i] + w[i + 1]));
        // On turning back, the last sample has the same neighbour on both sides, so its second
        // difference is twice the final step: 10, 12, 10 bends by 4.
        const double turn_end = 2 * std::fabs(w[w.size() - 1] - w[w.size() - 2]);
        const double turn_start = 2 * std::fabs(w[1] - w[0]);
        EXPECT_LE(turn_end, bend + 2) << "instrument " << k;
        EXPECT_LE(turn_start, bend + 2) << "instrument " << k;
        // And the attack runs into the loop without a step.
        const double into = std::fabs(static_cast<double>(assets::sample_bank[I[k].loop_start]) -
                                      assets::sample_bank[I[k].loop_start - 1]);
        // The largest step inside the loop is the yardstick for the step from the attack into it.
        double largest = 0;
        for (std::size_t i = 1; i < w.size(); ++i) largest = std::max(largest, std::fabs(w[i] - w[i - 1]));
        EXPECT_LE(into, largest + 1) << "instrument " << k;
    }
}

}  // namespace
