// Measures how the window's sound lines up with its pictures, from outside the program.
//
//   av_probe record SECONDS OUT -- COMMAND...
//       runs COMMAND (a recorder writing raw 44,100 Hz s16le stereo to its standard output, such
//       as parec on a sink's monitor), keeps what it writes in OUT.raw and, for every read, when
//       the read returned and how many frames had arrived by then in OUT.arrivals.
//   av_probe analyse SONG.wav OUT PRESENTS FROM TO STEP
//       finds, every STEP seconds of show time in [FROM, TO), where the song's samples lie in the
//       recording (cross-correlation), when they reached the recorder (from the arrival times),
//       and when the pictures of the same show time reached the window (the window's present
//       log), and prints the difference: positive when the sound comes after the picture.
//       Exits 1 if it exceeds 10 ms anywhere or drifts by 1 ms a minute or more; a single step
//       (the sink's latency changed once) is found and said, not taken for drift.
//   av_probe check SONG.wav OUT PRESENTS FROM TO STEP
//       the same over a few seconds (after the sound came back, say): exits 1 unless the song is
//       found at every step and within 10 ms there; too short a time to judge a drift.
//   av_probe now
//       the steady clock, in nanoseconds, as the window's present log gives it.
//   av_probe stream SONG.wav OUT.raw GAIN
//       what a sound device was given (raw s16le stereo, as SDL's disk driver writes it) against
//       the song times GAIN/65536: where in the song it starts, the runs of silence put in (a
//       pause), and how much is the song sample for sample; prints
//       "start S gaps G silence_ms M same F tail T" (S in song frames, T frames that differ at the
//       end, after the show's shutdown stopped the voices).
//   av_probe volumes SONG.wav OUT.raw
//       the same stream against the song at each volume the window steps through (0 to 100 by
//       10): prints the volumes it was played at, in order, each with how many frames were the
//       song times that volume's gain sample for sample ("100:88200 90:44032 0:45056 ..."), and
//       "tail T", the frames at the end that are none of them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/window/volume.h"
#include "tests/window/drift_fit.h"

namespace {

constexpr double RATE = 44100.0;
constexpr double PIT_HZ = 1193182.0;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int record(double seconds, const std::string& out, char** command) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 2;
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execvp(command[0], command);
        _exit(127);
    }
    close(pipe_fds[1]);
    std::FILE* raw = std::fopen((out + ".raw").c_str(), "wb");
    std::FILE* arrivals = std::fopen((out + ".arrivals").c_str(), "w");
    if (!raw || !arrivals) return 2;
    std::vector<char> buf(1 << 16);
    std::uint64_t bytes = 0;
    std::int64_t first = 0;
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buf.data(), buf.size());
        const std::int64_t t = now_ns();
        if (n <= 0) break;
        std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), raw);
        bytes += static_cast<std::uint64_t>(n);
        std::fprintf(arrivals, "%lld %llu\n", static_cast<long long>(t), static_cast<unsigned long long>(bytes / 4));
        if (!first) first = t;
        if (static_cast<double>(t - first) / 1e9 >= seconds) break;
    }
    kill(child, SIGTERM);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(raw);
    std::fclose(arrivals);
    return bytes ? 0 : 1;
}

// Mono (left plus right) of 16-bit stereo.
std::vector<float> mono(const std::vector<std::int16_t>& s) {
    std::vector<float> m(s.size() / 2);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>(s[2 * i]) + static_cast<float>(s[2 * i + 1]);
    return m;
}

bool read_file(const std::string& path, std::vector<char>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool read_wav(const std::string& path, std::vector<std::int16_t>& samples) {
    std::vector<char> d;
    if (!read_file(path, d) || d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0) return false;
    std::size_t at = 12;
    while (at + 8 <= d.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, d.data() + at + 4, 4);
        if (std::memcmp(d.data() + at, "data", 4) == 0) {
            const std::size_t n = std::min<std::size_t>(size, d.size() - at - 8) / 2;
            samples.resize(n);
            std::memcpy(samples.data(), d.data() + at + 8, n * 2);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// Normalised correlation of a[i] with b[i + lag] over i in [0, n).
double correlation(const float* a, const float* b, std::size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

std::vector<float> decimate(const std::vector<float>& x, std::size_t by) {
    std::vector<float> y(x.size() / by);
    for (std::size_t i = 0; i < y.size(); ++i) {
        float s = 0;
        for (std::size_t k = 0; k < by; ++k) s += x[i * by + k];
        y[i] = s;
    }
    return y;
}

// Where song[from, from + n) lies in the recording, searching recording positions
// [guess - radius, guess + radius]; returns the position and the correlation found there.
std::pair<long long, double> locate(const std::vector<float>& song, const std::vector<float>& rec,
                                    const std::vector<float>& song8, const std::vector<float>& rec8, long long from,
                                    long long n, long long guess, long long radius) {
    long long best = -1;
    double best_c = -2;
    for (long long p = (guess - radius) / 8; p <= (guess + radius) / 8; ++p) {
        if (p < 0 || static_cast<std::size_t>(p + n / 8) > rec8.size()) continue;
        const double c = correlation(song8.data() + from / 8, rec8.data() + p, static_cast<std::size_t>(n / 8));
        if (c > best_c) {
            best_c = c;
            best = p * 8;
        }
    }
    if (best < 0) return {-1, 0};
    const long long coarse = best;
    best_c = -2;
    for (long long p = coarse - 24; p <= coarse + 24; ++p) {
        if (p < 0 || static_cast<std::size_t>(p + n) > rec.size()) continue;
        const double c = correlation(song.data() + from, rec.data() + p, static_cast<std::size_t>(n));
        if (c > best_c) {
            best_c = c;
            best = p;
        }
    }
    return {best, best_c};
}

struct Line {
    double a = 0, b = 0;  // y = a + b x
};

Line fit(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    Line l;
    const double d = n * sxx - sx * sx;
    l.b = d != 0 ? (n * sxy - sx * sy) / d : 0;
    l.a = (sy - l.b * sx) / n;
    return l;
}

int analyse(const std::string& song_path, const std::string& out, const std::string& presents_path, double from,
            double to, double step, bool every_step) {
    std::vector<std::int16_t> song_s;
    if (!read_wav(song_path, song_s)) {
        std::fprintf(stderr, "av_probe: cannot read %s\n", song_path.c_str());
        return 2;
    }
    std::vector<char> raw;
    if (!read_file(out + ".raw", raw)) return 2;
    std::vector<std::int16_t> rec_s(raw.size() / 2);
    std::memcpy(rec_s.data(), raw.data(), rec_s.size() * 2);
    const std::vector<float> song = mono(song_s), rec = mono(rec_s);
    const std::vector<float> song8 = decimate(song, 8), rec8 = decimate(rec, 8);

    // The window's present log: steady-clock nanoseconds and the picture's show time in timer ticks.
    std::vector<std::pair<double, double>> presents;  // (show seconds, present seconds)
    {
        std::ifstream in(presents_path);
        std::string word;
        long long wall = 0;
        unsigned long long ticks = 0;
        while (in >> word) {
            if (word != "presented") {
                std::getline(in, word);
                continue;
            }
            in >> wall >> ticks;
            presents.emplace_back(static_cast<double>(ticks) / PIT_HZ, static_cast<double>(wall) / 1e9);
        }
    }
    if (presents.size() < 10) {
        std::fprintf(stderr, "av_probe: too few pictures in %s\n", presents_path.c_str());
        return 2;
    }
    // A frame cannot arrive before it was played, and most arrive soon after: the lower edge of
    // (arrival - frames / rate), second by second, is when each frame reached the sink's monitor.
    std::vector<double> env_x, env_y;
    {
        std::ifstream in(out + ".arrivals");
        long long t = 0;
        unsigned long long frames = 0;
        double lowest = 1e300;
        long long window = -1;
        double window_x = 0;
        // Only while the window was playing: before and after it the sink plays nothing and may
        // keep another pace.
        const double on = presents.front().second, off = presents.back().second;
        while (in >> t >> frames) {
            if (static_cast<double>(t) / 1e9 < on || static_cast<double>(t) / 1e9 > off) continue;
            const long long w = static_cast<long long>(static_cast<double>(frames) / RATE);
            if (w != window) {
                if (window >= 0 && window > 0) {  // the first second holds the recorder's start-up
                    env_x.push_back(window_x);
                    env_y.push_back(lowest);
                }
                window = w;
                lowest = 1e300;
            }
            const double v = static_cast<double>(t) / 1e9 - static_cast<double>(frames) / RATE;
            if (v < lowest) {
                lowest = v;
                window_x = static_cast<double>(frames);
            }
        }
    }
    if (env_x.size() < 4) {
        std::fprintf(stderr, "av_probe: recording too short\n");
        return 2;
    }
    // arrival(k) = k / RATE + a + b k: b is how far the sink's clock is from the steady clock.
    const Line sink = fit(env_x, env_y);
    auto heard_at = [&](double k) { return k / RATE + sink.a + sink.b * k; };

    // When pictures of show time near s reached the window, as present time minus show time
    // (the median over a second, since each waits for the window's next refresh).
    auto picture_epoch = [&](double s) {
        std::vector<double> d;
        for (const auto& p : presents)
            if (p.first >= s - 0.5 && p.first < s + 0.5) d.push_back(p.second - p.first);
        if (d.size() < 5) return std::nan("");
        std::sort(d.begin(), d.end());
        return d[d.size() / 2];
    };

    std::printf("  show time   sound after picture   correlation\n");
    std::vector<double> xs, ys;
    double worst = 0;
    int missing = 0;
    for (double s = from; s + 1.0 <= to; s += step) {
        const long long f = static_cast<long long>(s * RATE);
        const long long n = static_cast<long long>(RATE);
        if (static_cast<std::size_t>(f + n) > song.size()) break;
        const double epoch = picture_epoch(s + 0.5);
        if (std::isnan(epoch)) {
            std::printf("  %7.1f s   (no pictures)\n", s);
            ++missing;
            continue;
        }
        // Where the sound would be if it were in step with the pictures.
        const double want = epoch + s;
        long long guess = static_cast<long long>((want - sink.a) * RATE);
        for (int i = 0; i < 3; ++i) guess += static_cast<long long>((want - heard_at(static_cast<double>(guess))) * RATE);
        const auto [k, c] = locate(song, rec, song8, rec8, f, n, guess, static_cast<long long>(0.4 * RATE));
        if (k < 0 || c < 0.9) {
            std::printf("  %7.1f s   (not found: correlation %.3f)\n", s, c);
            ++missing;
            continue;
        }
        const double offset_ms = 1000.0 * (heard_at(static_cast<double>(k)) - want);
        std::printf("  %7.1f s   %+8.2f ms            %.4f\n", s, offset_ms, c);
        xs.push_back(s);
        ys.push_back(offset_ms);
        worst = std::max(worst, std::fabs(offset_ms));
    }
    if (xs.size() < 3) {
        std::fprintf(stderr, "av_probe: the song was not found in the recording\n");
        return 1;
    }
    if (every_step) {
        std::printf("sound after picture: largest %.2f ms; the song not found at %d of %zu steps\n", worst, missing,
                    xs.size() + static_cast<std::size_t>(missing));
        const bool ok = worst <= 10.0 && missing == 0;
        if (!ok) std::printf("FAILED: goal is the song at every step, within 10 ms\n");
        return ok ? 0 : 1;
    }
    const av::DriftFit drift = av::fit_drift(xs, ys);
    // The pictures' own pace, for comparison with the sink's.
    std::vector<double> px, py;
    for (const auto& p : presents)
        if (p.first >= xs.front() && p.first < xs.back() + 1) {
            px.push_back(p.first);
            py.push_back(p.second);
        }
    const Line pictures = fit(px, py);
    double mean = 0;
    for (double y : ys) mean += y;
    mean /= static_cast<double>(ys.size());
    // Positive: more frames a second than 44,100 by the steady clock.
    std::printf("pace of the sink %+.3f per mille, of the pictures %+.3f per mille, against the steady clock\n",
                -1000.0 * sink.b * RATE, 1000.0 * (1.0 / pictures.b - 1.0));
    char step_said[96] = "no step";
    if (drift.stepped)
        std::snprintf(step_said, sizeof step_said, "one step of %+.2f ms at %.1f s", drift.step, drift.step_at);
    std::printf("sound after picture: mean %+.2f ms, largest %.2f ms, drift %+.3f ms a minute over %.0f s, %s\n", mean,
                worst, 60.0 * drift.slope, xs.back() - xs.front(), step_said);
    const bool ok = worst <= 10.0 && std::fabs(60.0 * drift.slope) < 1.0;
    if (!ok) std::printf("FAILED: goal is within 10 ms and under 1 ms a minute\n");
    return ok ? 0 : 1;
}

std::vector<std::int16_t> read_raw(const std::string& path) {
    std::vector<char> d;
    std::vector<std::int16_t> s;
    if (!read_file(path, d)) return s;
    s.resize(d.size() / 4 * 2);
    std::memcpy(s.data(), d.data(), s.size() * 2);
    return s;
}

int stream(const std::string& song_path, const std::string& out_path, std::int32_t gain) {
    std::vector<std::int16_t> song;
    if (!read_wav(song_path, song)) return 2;
    for (auto& v : song) v = static_cast<std::int16_t>(static_cast<std::int32_t>(v) * gain / 65536);
    const std::vector<std::int16_t> out = read_raw(out_path);
    const long long ns = static_cast<long long>(song.size() / 2), no = static_cast<long long>(out.size() / 2);
    auto same = [&](long long i, long long j) {
        return out[2 * i] == song[2 * j] && out[2 * i + 1] == song[2 * j + 1];
    };
    auto silent = [&](long long i) { return out[2 * i] == 0 && out[2 * i + 1] == 0; };
    constexpr long long KEY = 256;
    // Where out[i, i + KEY) lies in song[from, to), or -1.
    auto find = [&](long long i, long long from, long long to) -> long long {
        for (long long j = std::max(0LL, from); j < std::min(to, ns - KEY); ++j) {
            long long k = 0;
            while (k < KEY && same(i + k, j + k)) ++k;
            if (k == KEY) return j;
        }
        return -1;
    };
    long long i = 0;
    while (i < no - KEY && silent(i)) ++i;
    if (i >= no - KEY) {
        std::printf("start -1 gaps 0 silence_ms 0 same 0 tail %lld\n", no);
        return 0;
    }
    // The song repeats itself sample for sample in places: of the places its start matches, the
    // one it goes on matching longest.
    long long j = -1, longest = -1;
    for (long long from = 0, c; (c = find(i, from, ns)) >= 0; from = c + 1) {
        long long k = 0;
        while (i + k < no && c + k < ns && same(i + k, c + k)) ++k;
        if (k > longest) {
            longest = k;
            j = c;
        }
    }
    if (j < 0) {
        std::printf("start -1 gaps 0 silence_ms 0 same 0 tail %lld\n", no);
        return 0;
    }
    const long long start = j - i;
    long long matched = i, gaps = 0, silence = 0;
    while (i < no && j < ns) {
        if (same(i, j)) {
            ++i, ++j, ++matched;
            continue;
        }
        // Silence put in: the song goes on after it from where it stood. Where the song was
        // silent itself, the silence put in began earlier than here: at the run's start at most.
        long long z = i;
        while (z < no && silent(z)) ++z;
        if (z == i || z + KEY > no) break;
        long long i0 = i;
        while (i0 > 0 && silent(i0 - 1)) --i0;
        const long long j0 = j - (i - i0);
        const long long k = find(z, j0, j + 1);
        if (k < 0) break;
        ++gaps;
        silence += (z - i0) - (k - j0);
        matched -= (i - i0) - (k - j0);
        i = z;
        j = k;
    }
    std::printf("start %lld gaps %lld silence_ms %.0f same %lld tail %lld\n", start, gaps,
                1000.0 * static_cast<double>(silence) / RATE, matched, no - i);
    return 0;
}

int volumes(const std::string& song_path, const std::string& out_path) {
    std::vector<std::int16_t> song;
    if (!read_wav(song_path, song)) return 2;
    const std::vector<std::int16_t> out = read_raw(out_path);
    const long long ns = static_cast<long long>(song.size() / 2), no = static_cast<long long>(out.size() / 2);
    std::vector<int> levels;
    for (int v = 100; v >= 0; v -= 10) levels.push_back(v);
    auto scaled = [&](long long j, int c, int level) {
        std::int16_t x = song[static_cast<std::size_t>(2 * j + c)];
        host::apply_gain(&x, 1, host::volume_gain(level));
        return x;
    };
    auto fits = [&](long long i, long long j, int level, long long n) {
        for (long long k = 0; k < n; ++k)
            if (i + k >= no || j + k >= ns || out[2 * (i + k)] != scaled(j + k, 0, level) ||
                out[2 * (i + k) + 1] != scaled(j + k, 1, level))
                return false;
        return true;
    };
    constexpr long long KEY = 256;
    long long i = 0;
    while (i < no && out[2 * i] == 0 && out[2 * i + 1] == 0) ++i;
    // Where the stream starts in the song, and at which volume: the place it goes on matching
    // longest, as the song repeats itself.
    long long j = -1, longest = -1;
    int level = -1;
    for (long long c = 0; c + KEY < ns && i + KEY < no; ++c)
        for (const int v : levels) {
            if (v == 0 || !fits(i, c, v, KEY)) continue;
            long long k = KEY;
            while (fits(i + k, c + k, v, 1)) ++k;
            if (k > longest) {
                longest = k;
                j = c;
                level = v;
            }
        }
    if (j < 0) {
        std::printf("tail %lld\n", no);
        return 0;
    }
    // Frame by frame on from there; a change of volume holds for a device buffer at least.
    std::vector<std::pair<int, long long>> runs = {{level, 0}};
    while (i < no && j < ns) {
        if (!fits(i, j, level, 1)) {
            int next = -1;
            for (const int v : levels)
                if (v != level && fits(i, j, v, 64)) next = v;
            if (next < 0) break;
            level = next;
            runs.emplace_back(level, 0);
        }
        ++runs.back().second;
        ++i, ++j;
    }
    for (const auto& [v, n] : runs) std::printf("%d:%lld ", v, n);
    std::printf("tail %lld\n", no - i);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "record") == 0 && std::strcmp(argv[4], "--") == 0)
        return record(std::atof(argv[2]), argv[3], argv + 5);
    if (argc == 8 && (std::strcmp(argv[1], "analyse") == 0 || std::strcmp(argv[1], "check") == 0))
        return analyse(argv[2], argv[3], argv[4], std::atof(argv[5]), std::atof(argv[6]), std::atof(argv[7]),
                       std::strcmp(argv[1], "check") == 0);
    if (argc == 5 && std::strcmp(argv[1], "stream") == 0) return stream(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "volumes") == 0) return volumes(argv[2], argv[3]);
    if (argc == 2 && std::strcmp(argv[1], "now") == 0) {
        std::printf("%lld\n", static_cast<long long>(now_ns()));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: av_probe record SECONDS OUT -- COMMAND...\n"
                 "       av_probe analyse SONG.wav OUT PRESENTS FROM TO STEP\n"
                 "       av_probe check SONG.wav OUT PRESENTS FROM TO STEP\n"
                 "       av_probe now\n"
                 "       av_probe stream SONG.wav OUT.raw GAIN\n"
                 "       av_probe volumes SONG.wav OUT.raw\n");
    return 2;
}
