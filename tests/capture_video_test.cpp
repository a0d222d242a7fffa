// Video recordings opened with a real decoder (Debian's ffprobe and ffmpeg): size, frame rate,
// length, audio, and the pictures themselves.
#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/headless.h"
#include "host/png.h"
#include "host/record/record.h"
#include "host/record/video.h"
#include "host/transport.h"
#include "machine/machine.h"

namespace {

namespace fs = std::filesystem;
using host::seconds;

// Checks recorded videos from the outside. host::record makes a file in a scratch directory,
// ffprobe describes it and ffmpeg decodes it, and the answers are compared with plain headless
// runs of the same show, which say what pictures and sound there should have been. Tests that need
// a tool or an encoder that is absent are skipped. One short recording is shared by a whole
// fixture, while the other tests make their own. Times are compared within about one refresh,
// frame counts and stamps exactly, and decoded pictures and sound within a tolerance for lossy
// coding.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t at = 0;
    // An unset PATH becomes one empty entry, which is passed over like any other empty entry, and
    // the search ends with false.
    while (at <= dirs.size()) {
        const std::size_t end = dirs.find(':', at);
        const std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. The name
// must be a string literal, since it is joined to the message by the compiler.
#define REQUIRE_TOOL(name)                                                                                    \
    if (!on_path(name)) GTEST_SKIP() << name " not found on PATH: install Debian's ffmpeg package to check videos"

// Separate from the check for the tools: this asks what the program was built with, while ffprobe
// and ffmpeg are looked up when the test runs.
#define REQUIRE_VIDEO()                                                                                       \
    if (!host::video_recording_available())                                                                   \
    GTEST_SKIP() << "this build has no FFmpeg libraries with H.264 and AAC encoders (Debian: libavcodec-dev, "   \
                    "libavformat-dev, libavutil-dev, libswresample-dev)"

// Returns what the command wrote to standard output. Standard error is not collected unless the
// command redirects it, and the exit status is dropped, so a failed command shows only through
// missing output. An empty string also stands for a shell that could not be started.
std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}

// ffprobe's "flat" output as key -> value, quotes removed.
std::map<std::string, std::string> probe(const std::string& file) {
    // A line such as streams.stream.0.codec_name="h264" becomes that key with the value h264.
    // Counting packets makes ffprobe read the whole file, so the number does not come from a
    // header.
    const std::string text =
        run("ffprobe -v error -count_packets -show_entries "
            "stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate,nb_read_packets,duration,start_time,"
            "sample_rate,channels:format=duration,format_name -of flat '" + file + "'");
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string v = line.substr(eq + 1);
            // Strings arrive in quotes and numbers without them, so the quotes are removed only
            // where they are found.
            if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
            fields[line.substr(0, eq)] = v;
        }
        at = end + 1;
    }
    return fields;
}

// A missing field gives -1, which no real count or length equals, so the comparison fails visibly
// where a 0 might look plausible.
double number(const std::map<std::string, std::string>& f, const std::string& key) {
    const auto it = f.find(key);
    return it == f.end() ? -1.0 : std::atof(it->second.c_str());
}

using test_support::ScratchDir;

struct AudioCapture final : machine::AudioSink {
    std::vector<std::int16_t> samples;
    void audio(const std::int16_t* s, std::size_t frames) override { samples.insert(samples.end(), s, s + 2 * frames); }
};

host::RecordControl quiet() {
    host::RecordControl c;
    c.progress = false;
    return c;
}

double to_seconds(machine::Time t) { return static_cast<double>(t) / host::TICKS_PER_SECOND; }

// About 70.086 refreshes a second, so one refresh lasts some 14.27 ms. That is the tolerance most
// length checks below use.
constexpr double VGA_HZ = 125875.0 / 1796.0;

// The Screen and DAC at chosen refreshes of a plain headless run.
struct ScreenAt final : machine::FrameSink {
    std::vector<std::uint64_t> wanted;
    // A wanted refresh that the run never reaches has no entry here, so users check for it before
    // reading.
    std::map<std::uint64_t, std::pair<std::array<std::uint8_t, 64000>, std::array<std::uint8_t, 768>>> seen;
    void frame(const machine::Machine& m, std::uint64_t refresh) override {
        for (std::uint64_t k : wanted)
            if (k == refresh) {
                auto& s = seen[refresh];
                std::copy(m.vga.vram.begin(), m.vga.vram.begin() + 64000, s.first.begin());
                s.second = m.vga.dac;
            }
    }
};

// The refreshes whose picture differs from the one before, as a plain headless run shows them:
// the frames a variable-rate video holds. Text mode is the text screen as the VGA draws it.
struct Changes final : machine::FrameSink {
    std::vector<std::uint64_t> at;
    std::vector<std::uint8_t> picture;
    std::array<std::uint8_t, 768> dac{};
    void see(const machine::Vga& vga, std::uint64_t refresh) {
        std::vector<std::uint8_t> p(vga.vram.begin(), vga.vram.begin() + 64000);
        std::array<std::uint8_t, 768> d = vga.dac;
        if (vga.mode != 0x13) {
            p.resize(machine::TextScreen::WIDTH * machine::TextScreen::HEIGHT);
            vga.draw_text(p.data(), refresh);
            d = machine::Vga::default_palette();
        }
        if (at.empty() || p != picture || d != dac) at.push_back(refresh);
        picture = std::move(p);
        dac = d;
    }
    void frame(const machine::Machine& m, std::uint64_t refresh) override {
        see(m.vga, refresh);
        next = refresh + 1;
    }
    std::uint64_t next = 0;
};

// Those before `end`; a show that reached its ending goes on with its text screen up to `end`.
std::vector<std::uint64_t> changed_refreshes(const std::vector<host::ScriptedKey>& keys, machine::Time end) {
    Changes changes;
    host::HeadlessOptions o;
    o.title_hold_seconds = host::TITLE_HOLD_SECONDS;
    o.frames = &changes;
    o.keys = keys;
    const host::HeadlessResult r = host::run_headless(o);
    auto vga = std::make_unique<machine::Vga>();
    vga->set_mode(0x03);
    vga->text = r.final_text;
    const bool ending = host::part_starts(r.marks.data(), r.marks.size()).size() == 5;
    for (std::uint64_t k = changes.next; ending && host::refresh_start(k) < end; ++k) changes.see(*vga, k);
    std::vector<std::uint64_t> kept;
    for (std::uint64_t k : changes.at)
        if (host::refresh_start(k) < end) kept.push_back(k);
    return kept;
}

// ffprobe's packet time stamps of one stream, in its time base, in presentation order.
std::vector<long long> packet_stamps(const std::string& file, const char* stream) {
    const std::string text =
        run("ffprobe -v error -select_streams " + std::string(stream) + " -show_entries packet=pts -of csv=p=0 '" + file + "'");
    std::vector<long long> stamps;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Blank lines are passed over, because atoll would turn one into a false stamp of 0.
        if (end > at) stamps.push_back(std::atoll(text.substr(at, end - at).c_str()));
        at = end + 1;
    }
    // Packets lie in the file in decoding order, which differs from display order when frames
    // refer to later ones.
    std::sort(stamps.begin(), stamps.end());
    return stamps;
}

// A file's chapters, as ffprobe reads them, in seconds on the file's timeline.
struct Chapter {
    double start = 0, end = 0;
    std::string title;
};

std::vector<Chapter> chapters_of(const std::string& file) {
    const std::string text = run("ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 '" +
                                 file + "'");
    std::vector<Chapter> chapters;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::size_t a = line.find(','), b = line.find(',', a + 1);
        if (a != std::string::npos && b != std::string::npos)
            chapters.push_back({std::atof(line.c_str()), std::atof(line.c_str() + a + 1), line.substr(b + 1)});
        at = end + 1;
    }
    return chapters;
}

TEST(CaptureVideo, FrameSelectionFollowsTheChosenRate) {
    // Frame n starts at from + n * den / num seconds, and the expected refresh is the one on
    // screen then: that time multiplied by 70.086, rounded down. From 10 s at the VGA rate, frame
    // 5 falls at 700.86 + 5 = 705.86, so refresh 705. Frames 16000 and 7 fall exactly on a
    // boundary, where the slightest rounding error would give one refresh too few.
    struct Case {
        const char* what;
        machine::Time from;
        std::uint64_t num, den;
        std::uint64_t n, refresh;
    };
    const Case cases[] = {
        {"VGA rate: one frame per refresh", 0, host::VGA_FPS_NUM, host::VGA_FPS_DEN, 0, 0},
        {"VGA rate, far on", 0, host::VGA_FPS_NUM, host::VGA_FPS_DEN, 16000, 16000},
        {"VGA rate from 10 s, in refresh 700", seconds(10.0), host::VGA_FPS_NUM, host::VGA_FPS_DEN, 5, 705},
        {"half the VGA rate: every other refresh", 0, host::VGA_FPS_NUM, 2 * host::VGA_FPS_DEN, 7, 14},
        {"30 fps, frame 3 at 0.1 s", 0, 30000, 1000, 3, 7},     // 0.1 s x 70.086 = 7.0086
        {"30 fps, frame 30 at 1 s", 0, 30000, 1000, 30, 70},    // 70.086
        {"60 fps, frame 59 at 0.9833 s", 0, 60000, 1000, 59, 68},  // 68.918
        {"240 fps repeats refreshes", 0, 240000, 1000, 4, 1},   // 1.168
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::refresh_for_frame(c.n, c.from, c.num, c.den), c.refresh) << c.what;
    // Frames that start before an end: ceil.
    EXPECT_EQ(host::frames_before(seconds(1.0), 0, 30000, 1000), 30u);
    // Frame 30 starts at exactly 1 s. It is left out when the span ends there and counted once the
    // end is one tick later.
    EXPECT_EQ(host::frames_before(seconds(1.0) + 1, 0, 30000, 1000), 31u);
    EXPECT_EQ(host::frames_before(seconds(2.0), seconds(1.0), 30000, 1000), 30u);
    // An end before the start gives no frames, where an unsigned subtraction could have wrapped to
    // a huge number.
    EXPECT_EQ(host::frames_before(seconds(1.0), seconds(2.0), 30000, 1000), 0u);
    // A refresh begins at the first tick at or after k / 70.086 s.
    const std::pair<std::uint64_t, machine::Time> starts[] = {{0, 0}, {1, 17025}, {2, 34049}, {70, 1191713},
                                                              {701, 11934152}, {16021, 272748998}};
    // Each start is rounded up from its own exact product and not added up from the one before:
    // refresh 2 begins at 34049, not at twice 17025.
    for (const auto& [k, t] : starts) EXPECT_EQ(host::refresh_start(k), t) << "refresh " << k;
}

// One recording, checked several ways: the show from program start until Escape at 6 s.
class Mp4OfShortShow : public ::testing::Test {
protected:
    // Runs once for all tests of the fixture, since recording is the slow part. If something is
    // missing it returns with the pointers still null, and SetUp then skips each test.
    static void SetUpTestSuite() {
        if (!host::video_recording_available() || !on_path("ffprobe")) return;
        dir = new ScratchDir("short_show");
        host::Options o;
        o.record = dir->file("show.mp4");
        host::RecordControl c;
        c.progress = false;
        // The same control object serves both recordings, so the WAV is an uncompressed record of
        // the same six seconds, ended by the same key.
        c.headless.keys = {{seconds(6.0), 1}};
        result = new host::RecordResult(host::record(o, c));
        host::Options w;
        w.record = dir->file("show.wav");
        wav = new host::RecordResult(host::record(w, c));
    }
    // The pointers may be null after an early return, which delete allows. They are cleared
    // because repeated test runs set the suite up again in the same process.
    static void TearDownTestSuite() {
        delete result;
        delete wav;
        delete dir;
        result = nullptr;
        wav = nullptr;
        dir = nullptr;
    }
    // The order matters: the skips come first, because a null result is expected when a tool or
    // encoder is absent and counts as a failure only when both are there.
    void SetUp() override {
        REQUIRE_TOOL("ffprobe");
        REQUIRE_VIDEO();
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->status, 0);
    }
    static ScratchDir* dir;
    static host::RecordResult* result;
    static host::RecordResult* wav;
};
ScratchDir* Mp4OfShortShow::dir = nullptr;
host::RecordResult* Mp4OfShortShow::result = nullptr;
host::RecordResult* Mp4OfShortShow::wav = nullptr;

// Skips the given number of bytes, 44 for the WAV files made here and 0 for raw sound, and reads
// the rest as 16-bit samples in the host's byte order. A file that cannot be opened gives an empty
// vector.
std::vector<std::int16_t> read_samples(const std::string& path, long skip_bytes) {
    std::vector<std::int16_t> s;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, skip_bytes, SEEK_SET);
        std::int16_t buf[8192];
        std::size_t n;
        while ((n = std::fread(buf, 2, 8192, f)) > 0) s.insert(s.end(), buf, buf + n);
        std::fclose(f);
    }
    return s;
}

// The video's sound, decoded, is the mixed song in step with the pictures: no lag against the
// WAV of the same run, and only the coding's own small error.
TEST_F(Mp4OfShortShow, DecodedSoundIsTheSongWithoutLag) {
    REQUIRE_TOOL("ffmpeg");
    ASSERT_NE(wav, nullptr);
    ASSERT_EQ(wav->status, 0);
    const std::string raw = dir->file("sound.raw");
    // The pictures are dropped and the sound is written without a header, in the same rate,
    // channels and sample format as the WAV, so that indices in both mean the same moment.
    run("ffmpeg -v error -y -i '" + dir->file("show.mp4") + "' -vn -f s16le -ac 2 -ar 44100 '" + raw + "'");
    const std::vector<std::int16_t> decoded = read_samples(raw, 0);
    const std::vector<std::int16_t> song = read_samples(dir->file("show.wav"), 44);
    ASSERT_EQ(song.size(), 2 * wav->audio_frames);
    // The decoder may add a few samples of padding at the end, never more than one coded frame.
    EXPECT_GE(decoded.size(), song.size());
    EXPECT_LE(decoded.size(), song.size() + 2 * 1024);

    // A second of music once the timer runs.
    const long from = 44100 * 4, count = 44100;
    double energy = 0;
    for (long i = from; i < from + count; ++i) energy += double(song[2 * i]) * song[2 * i];
    // A mean square above 100 squared. Near silence would match itself at almost any lag and make
    // the search below meaningless.
    ASSERT_GT(energy / count, 100.0 * 100.0) << "the song should be playing by 4 s";
    long best_lag = 0;
    double best_error = -1;
    // Tries each shift up to about 46 ms either way and keeps the one with the smallest squared
    // difference. The left channel alone and every seventh frame are enough to find it, and keep
    // 4097 passes quick.
    for (long lag = -2048; lag <= 2048; ++lag) {
        double e = 0;
        for (long i = from; i < from + count; i += 7) {
            const double d = double(song[2 * i]) - decoded[2 * (i + lag)];
            e += d * d;
        }
        if (best_error < 0 || e < best_error) {
            best_error = e;
            best_lag = lag;
        }
    }
    EXPECT_EQ(best_lag, 0);
    // Now with both channels and every frame, at lag 0.
    double signal = 0, noise = 0;
    for (long i = from; i < from + count; ++i)
        for (int c = 0; c < 2; ++c) {
            signal += double(song[2 * i + c]) * song[2 * i + c];
            const double d = double(song[2 * i + c]) - decoded[2 * i + c];
            noise += d * d;
        }
    // 20 dB means the difference carries less than a hundredth of the song's power. The floor of 1
    // avoids a division by zero if the two are identical.
    const double snr = 10.0 * std::log10(signal / std::max(noise, 1.0));
    EXPECT_GT(snr, 20.0) << "signal to coding noise, dB";
    RecordProperty("snr_db", std::to_string(snr));
}

TEST_F(Mp4OfShortShow, OpensWithTheRightSizeRateLengthAndAudio) {
    ASSERT_TRUE(result->run.terminated) << "Escape ends the show";
    const double show = to_seconds(result->run.end_time);
    // Text fields are read with at(), which throws and so fails the test when ffprobe did not
    // report one, while number() answers -1.
    const auto f = probe(dir->file("show.mp4"));
    EXPECT_NE(f.at("format.format_name").find("mp4"), std::string::npos);
    EXPECT_EQ(f.at("streams.stream.0.codec_type"), "video");
    EXPECT_EQ(f.at("streams.stream.0.codec_name"), "h264");
    EXPECT_EQ(f.at("streams.stream.0.width"), "1600");
    EXPECT_EQ(f.at("streams.stream.0.height"), "1200");
    EXPECT_EQ(f.at("streams.stream.0.pix_fmt"), "yuv420p");
    EXPECT_EQ(f.at("streams.stream.0.r_frame_rate"), "125875/1796");
    // One frame for each new picture, not one per refresh.
    const double frames = number(f, "streams.stream.0.nb_read_packets");
    EXPECT_EQ(frames, static_cast<double>(result->video_frames));
    // The recorder's own count could be wrong in the same way as its file, so the number is also
    // worked out from a separate run.
    EXPECT_EQ(static_cast<std::uint64_t>(frames), changed_refreshes({{seconds(6.0), 1}}, result->run.end_time).size());
    // Six seconds hold about 420 refreshes, so this allows fewer than some 84 pictures.
    EXPECT_LT(frames, 0.2 * static_cast<double>(host::frames_before(result->run.end_time, 0, host::VGA_FPS_NUM,
                                                                     host::VGA_FPS_DEN)));
    EXPECT_NEAR(number(f, "streams.stream.0.duration"), show, 1.0 / VGA_HZ);
    EXPECT_NEAR(number(f, "format.duration"), show, 1.0 / VGA_HZ);

    EXPECT_EQ(f.at("streams.stream.1.codec_type"), "audio");
    EXPECT_EQ(f.at("streams.stream.1.codec_name"), "aac");
    EXPECT_EQ(f.at("streams.stream.1.sample_rate"), "44100");
    EXPECT_EQ(f.at("streams.stream.1.channels"), "2");
    EXPECT_NEAR(number(f, "streams.stream.1.duration"), show, 1.0 / VGA_HZ);
    // The sound runs to the end of the show even when the picture has stopped changing.
    EXPECT_EQ(result->audio_frames, machine::Machine::audio_frame_at(result->run.end_time));
}

// Each new picture is in the file once, stamped with its own refresh: time stamps count
// refreshes (1796 / 125875 s each) from program start, exactly.
TEST_F(Mp4OfShortShow, EveryNewPictureIsStampedWithItsRefresh) {
    const std::vector<std::uint64_t> want = changed_refreshes({{seconds(6.0), 1}}, result->run.end_time);
    const std::vector<long long> stamps = packet_stamps(dir->file("show.mp4"), "v");
    // Equal lengths are required first, because the loop indexes both lists.
    ASSERT_EQ(stamps.size(), want.size());
    // The stamps count units of 1/125875 s, and a refresh lasts 1796 of them: refresh 70 must
    // carry 125720, a little under 1 s.
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(stamps[i], static_cast<long long>(want[i] * host::VGA_FPS_DEN)) << "frame " << i;
}

// Decoded frames look like the Screen at their refresh: every 5x6 block's centre has the
// colour of its Screen pixel, within what lossy coding allows.
TEST_F(Mp4OfShortShow, DecodedPicturesMatchTheScreen) {
    REQUIRE_TOOL("ffmpeg");
    // Refreshes 70 and 300 fall at about 1.0 s and 4.3 s, both before the Escape at 6 s.
    const std::uint64_t refreshes[] = {70, 300};  // the title, and the first scene
    ScreenAt screens;
    screens.wanted.assign(std::begin(refreshes), std::end(refreshes));
    host::HeadlessOptions o;
    o.title_hold_seconds = host::TITLE_HOLD_SECONDS;
    o.frames = &screens;
    o.keys = {{seconds(6.0), 1}};
    host::run_headless(o);
    for (std::uint64_t k : refreshes) {
        ASSERT_TRUE(screens.seen.count(k));
        const std::string raw = dir->file("frame.rgb");
        // At the VGA rate again, frame k is refresh k.
        run("ffmpeg -v error -y -i '" + dir->file("show.mp4") + "' -vf 'fps=125875/1796,select=eq(n\\," +
            std::to_string(k) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'");
        std::FILE* in = std::fopen(raw.c_str(), "rb");
        ASSERT_NE(in, nullptr) << "frame " << k << " not decoded";
        std::vector<std::uint8_t> rgb(1600 * 1200 * 3);
        const std::size_t got = std::fread(rgb.data(), 1, rgb.size(), in);
        std::fclose(in);
        // A short read means that the frame is incomplete, and the comparison below would run on
        // zeros.
        ASSERT_EQ(got, rgb.size());
        const auto& [vram, dac] = screens.seen[k];
        const auto palette = host::dac_to_rgb8(dac);
        int off = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                // The middle of the block keeps away from its edges, where lossy coding mixes
                // neighbouring colours. Screen pixel 10, 20 is read at column 52, row 123, which
                // is byte 590556 of the picture.
                const std::uint8_t* p = &rgb[((6 * y + 3) * 1600 + 5 * x + 2) * 3];
                const std::uint8_t* want = &palette[3 * vram[y * 320 + x]];
                // One channel off by more than 12 condemns the pixel, and the break keeps it from
                // being counted again for the other two.
                for (int c = 0; c < 3; ++c)
                    if (std::abs(p[c] - want[c]) > 12) {
                        ++off;
                        break;
                    }
            }
        // Fewer than 640 of the 64000 pixels, one in a hundred, may be off.
        EXPECT_LT(off, 64000 / 100) << "refresh " << k << ": " << off << " block centres off by more than 12";
    }
}

TEST(CaptureVideo, ChosenRateAndSpanGiveTheirFrameCountAndLength) {
    REQUIRE_TOOL("ffprobe");
    REQUIRE_VIDEO();
    ScratchDir dir("span");
    host::Options o;
    o.record = dir.file("span.mkv");
    o.from = 1.0;
    o.to = 3.5;
    // A chosen rate gives evenly spaced frames, so unchanged pictures are written again, unlike in
    // the recordings that hold only the changes.
    o.fps = 30.0;
    o.scale = 2;
    host::RecordControl c;
    c.progress = false;
    const host::RecordResult r = host::record(o, c);
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(r.interrupted);
    // 2.5 s at 30 frames a second. Frame 75 would start at exactly 3.5 s, the end of the span, and
    // so is not part of it.
    EXPECT_EQ(r.video_frames, 75u);
    const auto f = probe(dir.file("span.mkv"));
    EXPECT_NE(f.at("format.format_name").find("matroska"), std::string::npos);
    // The width is 320 times the scale and the height 240 times, not 200, so the picture keeps its
    // 4:3 shape.
    EXPECT_EQ(f.at("streams.stream.0.width"), "640");
    EXPECT_EQ(f.at("streams.stream.0.height"), "480");
    EXPECT_EQ(f.at("streams.stream.0.r_frame_rate"), "30/1");
    EXPECT_EQ(number(f, "streams.stream.0.nb_read_packets"), 75.0);
    EXPECT_NEAR(number(f, "format.duration"), 2.5, 1.0 / 30);
    EXPECT_EQ(r.audio_frames, machine::Machine::audio_frame_at(seconds(3.5)) - machine::Machine::audio_frame_at(seconds(1.0)));
}

// The whole show to its own end, small so that it is quick: one frame per refresh until the
// credits, the sound as long as the show. The progress bar, which knows the show's length
// without running it first, tells the share of the show recorded at every tenth of the way.
TEST(CaptureVideo, WholeShowLastsTheShowsLength) {
    REQUIRE_TOOL("ffprobe");
    REQUIRE_VIDEO();
    ScratchDir dir("whole");
    host::Options o;
    o.record = dir.file("whole.mp4");
    o.scale = 1;
    host::RecordControl c;
    ::testing::internal::CaptureStderr();
    const host::RecordResult r = host::record(o, c);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(r.run.terminated) << "the show ends by itself";
    EXPECT_NE(r.run.console.find("QUILLOR"), std::string::npos);
    const double show = to_seconds(r.run.end_time);
    EXPECT_GT(show, 200.0);
    // Within a tick of the show's own clock (1/30 s) of where it ends.
    EXPECT_NEAR(to_seconds(host::expected_show_end(o)), show, 1.0 / 30);

    // Standard error is no terminal here: a line at each tenth, then the last at the end.
    std::vector<std::pair<double, double>> lines;  // percent, show time
    for (std::size_t at = 0; (at = err.find("recording ", at)) != std::string::npos; ++at) {
        double percent = 0, time = 0;
        const std::size_t bar = err.find("] ", at);
        if (bar != std::string::npos && std::sscanf(err.c_str() + bar + 2, "%lf%%  show time %lf", &percent, &time) == 2)
            lines.emplace_back(percent, time);
    }
    ASSERT_GE(lines.size(), 10u) << err;
    EXPECT_LE(lines.size(), 11u) << err;
    for (const auto& [percent, time] : lines) EXPECT_NEAR(percent, 100.0 * time / show, 0.2) << err;
    EXPECT_EQ(lines.back().first, 100.0) << err;
    // Then the credits on the text screen, for the hold.
    EXPECT_EQ(r.held, seconds(host::ENDING_HOLD_SECONDS));
    const double held = show + host::ENDING_HOLD_SECONDS;
    EXPECT_NE(err.find("(show time 0.0 s to 228.6 s, then its closing text screen for 5.0 s)"), std::string::npos) << err;
    const auto f = probe(dir.file("whole.mp4"));
    EXPECT_EQ(f.at("streams.stream.0.width"), "320");
    EXPECT_EQ(f.at("streams.stream.0.height"), "240");
    // Two thirds of the refreshes repeat the picture before them; the encoder gets none of those.
    const std::size_t changes = changed_refreshes({}, r.run.end_time + r.held).size();
    EXPECT_EQ(number(f, "streams.stream.0.nb_read_packets"), static_cast<double>(changes));
    EXPECT_EQ(r.video_frames, changes);
    EXPECT_LT(static_cast<double>(changes),
              0.4 * static_cast<double>(host::frames_before(r.run.end_time, 0, host::VGA_FPS_NUM, host::VGA_FPS_DEN)));
    EXPECT_NEAR(number(f, "streams.stream.0.duration"), held, 1.0 / VGA_HZ);
    EXPECT_NEAR(number(f, "streams.stream.1.duration"), held, 1.0 / VGA_HZ);
    EXPECT_NEAR(number(f, "format.duration"), held, 1.0 / VGA_HZ);
    EXPECT_EQ(r.audio_frames, machine::Machine::audio_frame_at(r.run.end_time + r.held));

    // A chapter for the title and each part, from where the show marked it to where the next
    // begins.
    host::PartStarts parts = host::part_starts(r.run.marks.data(), r.run.marks.size());
    ASSERT_EQ(parts.size(), 5u);
    parts.insert(parts.begin(), 0);
    const std::vector<Chapter> chapters = chapters_of(dir.file("whole.mp4"));
    ASSERT_EQ(chapters.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chapters[i].title, host::part_name(i));
        EXPECT_NEAR(chapters[i].start, to_seconds(parts[i]), 0.001);
        EXPECT_NEAR(chapters[i].end, i < 5 ? to_seconds(parts[i + 1]) : held, 0.001);
    }
}

// The refresh that begins the video's frame n at the VGA rate, and that frame as rgb24.
std::vector<std::uint8_t> decoded_frame(const std::string& file, std::uint64_t n, int width, int height,
                                        const std::string& raw) {
    run("ffmpeg -v error -y -i '" + file + "' -vf 'fps=125875/1796,select=eq(n\\," + std::to_string(n) +
        ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'");
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::FILE* in = std::fopen(raw.c_str(), "rb");
    if (!in) return {};
    const std::size_t got = std::fread(rgb.data(), 1, rgb.size(), in);
    std::fclose(in);
    return got == rgb.size() ? rgb : std::vector<std::uint8_t>();
}

// A video that reaches the show's end holds the text screen with the credits for five seconds,
// enlarged to the whole frame, the cursor blinking as it does by refresh, in silence.
TEST(CaptureVideo, TheEndingHoldsTheTextScreen) {
    REQUIRE_TOOL("ffprobe");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_VIDEO();
    ScratchDir dir("ending");
    host::Options o;
    o.record = dir.file("end.mp4");
    o.from = 226.0;
    o.scale = 2;
    const host::RecordResult r = host::record(o, quiet());
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(r.run.terminated);
    EXPECT_NE(r.run.console.find("QUILLOR"), std::string::npos);
    ASSERT_EQ(r.held, seconds(host::ENDING_HOLD_SECONDS));
    const std::uint64_t first = host::refresh_for_frame(0, seconds(226.0), host::VGA_FPS_NUM, host::VGA_FPS_DEN);
    const machine::Time origin = host::refresh_start(first), end = r.run.end_time;
    const auto f = probe(o.record);
    EXPECT_NEAR(number(f, "format.duration"), to_seconds(end + r.held - origin), 1.0 / VGA_HZ);

    // Two refreshes well inside the hold, one with the cursor and one without.
    std::uint64_t shown = 0, hidden = 0;
    for (std::uint64_t k = first; host::refresh_start(k) < end + r.held - seconds(0.5); ++k)
        if (host::refresh_start(k) > end + seconds(0.5)) (machine::TextScreen::cursor_shown(k) ? shown : hidden) = k;
    ASSERT_NE(shown, 0u);
    ASSERT_NE(hidden, 0u);
    const int w = 640, h = 480, tw = machine::TextScreen::WIDTH, th = machine::TextScreen::HEIGHT;
    const auto palette = host::dac_to_rgb8(machine::Vga::default_palette());
    std::vector<std::uint8_t> want[2];
    for (int i = 0; i < 2; ++i) {
        std::vector<std::uint8_t> text(static_cast<std::size_t>(tw) * th);
        r.run.final_text.draw(text.data(), i == 0 ? shown : hidden);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) want[i].push_back(palette[3 * text[(y * th / h) * tw + x * tw / w] + c]);
    }
    int cursor = 0;
    for (std::size_t p = 0; p < want[0].size(); p += 3) cursor += want[0][p] != want[1][p];
    ASSERT_GT(cursor, 0) << "the cursor should blink";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "cursor shown" : "cursor hidden");
        const std::vector<std::uint8_t> got = decoded_frame(o.record, (i == 0 ? shown : hidden) - first, w, h, dir.file("f.rgb"));
        ASSERT_FALSE(got.empty());
        int off = 0, lit = 0, cursor_right = 0;
        for (std::size_t p = 0; p < got.size(); p += 3) {
            off += std::abs(got[p] - want[i][p]) > 48;
            lit += want[i][p] > 0;
            if (want[0][p] != want[1][p]) cursor_right += std::abs(got[p] - want[i][p]) < std::abs(got[p] - want[1 - i][p]);
        }
        EXPECT_GT(lit, 1000) << "the credits line";
        EXPECT_LT(off, w * h / 200) << off << " pixels off by more than 48";
        EXPECT_EQ(cursor_right, cursor) << "pixels of the cursor's place as they should be";
    }

    // Silence from the end on, and as long as the pictures.
    const std::string raw = dir.file("sound.raw");
    run("ffmpeg -v error -y -i '" + o.record + "' -vn -f s16le -ac 2 -ar 44100 '" + raw + "'");
    const std::vector<std::int16_t> sound = read_samples(raw, 0);
    const std::size_t quiet_from = 2 * machine::Machine::audio_frame_at(end + seconds(0.05) - origin);
    ASSERT_GE(sound.size(), 2 * machine::Machine::audio_frame_at(end + r.held - origin));
    int loudest = 0;
    for (std::size_t i = quiet_from; i < sound.size(); ++i) loudest = std::max(loudest, std::abs(int(sound[i])));
    EXPECT_LE(loudest, 2);
}

// Chapters of a span are the show's parts that fall in it, clipped to it, from the video's
// first picture on; in every container.
TEST(CaptureVideo, ChaptersAreThePartsInTheSpan) {
    REQUIRE_TOOL("ffprobe");
    REQUIRE_VIDEO();
    struct Case {
        const char* name;
        double from, to;  // to 0: the show's end
        double fps;       // 0: each new picture at its refresh
    };
    const Case cases[] = {
        {"inside.mp4", 70.0, 72.0, 0},  {"across.mkv", 108.0, 112.0, 0}, {"across.mov", 108.0, 112.0, 30},
        {"ending.mp4", 226.0, 0, 0},    {"ending.mkv", 226.0, 0, 0},     {"ending.mov", 226.0, 0, 0},
        {"ending.webm", 226.0, 0, 0},   {"cut.mp4", 226.0, 230.0, 25},
    };
    host::PartStarts parts = host::learn_part_starts(host::TITLE_HOLD_SECONDS);
    ASSERT_EQ(parts.size(), 5u);
    parts.insert(parts.begin(), 0);
    ScratchDir dir("chapters");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(c.name);
        if (const std::string missing = host::video_encoders_missing(file); !missing.empty()) {
            std::printf("skipping %s: %s\n", c.name, missing.c_str());
            continue;
        }
        host::Options o;
        o.record = file;
        o.from = c.from;
        if (c.to > 0) o.to = c.to;
        if (c.fps > 0) o.fps = c.fps;
        o.scale = 1;
        const host::RecordResult r = host::record(o, quiet());
        ASSERT_EQ(r.status, 0);
        const machine::Time from = seconds(c.from);
        const machine::Time origin =
            c.fps > 0 ? from
                      : host::refresh_start(host::refresh_for_frame(0, from, host::VGA_FPS_NUM, host::VGA_FPS_DEN));
        const machine::Time end = c.to > 0 ? std::min(seconds(c.to), r.run.end_time + r.held) : r.run.end_time + r.held;
        // On the file's timeline the video may start late, by the sound's priming (Matroska).
        const double start = std::max(0.0, number(probe(file), "streams.stream.0.start_time"));
        std::vector<Chapter> want;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const machine::Time a = std::max(parts[i], origin);
            const machine::Time b = std::min(i + 1 < parts.size() ? parts[i + 1] : end, end);
            if (a < b) want.push_back({to_seconds(a - origin) + start, to_seconds(b - origin) + start, host::part_name(int(i))});
        }
        const std::vector<Chapter> got = chapters_of(file);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].title, want[i].title);
            EXPECT_NEAR(got[i].start, want[i].start, 0.0015) << want[i].title;
            EXPECT_NEAR(got[i].end, want[i].end, 0.0015) << want[i].title;
        }
    }
}

// Ctrl+C part of the way through: the file is complete up to there and the program says so.
TEST(CaptureVideo, InterruptedRecordingIsPlayableUpToThatPoint) {
    REQUIRE_TOOL("ffprobe");
    REQUIRE_VIDEO();
    ScratchDir dir("cut");
    host::Options o;
    o.record = dir.file("cut.mp4");
    host::RecordControl c;
    c.progress = false;
    // The hook is called again and again, and the flag makes sure the signal is sent once.
    bool raised = false;
    // The hook only watches the clock and answers false each time, so the recording can end early
    // only through the signal, as with a real Ctrl+C. The machine pointer is tested because there
    // may be no machine yet.
    c.headless.should_stop = [&] {
        machine::Machine* m = host::headless_machine();
        if (!raised && m && m->now.load() >= seconds(4.0)) {
            raised = true;
            // raise runs the handler in this thread before it returns, so the cut falls close to 4
            // s of show time.
            std::raise(SIGINT);
        }
        return false;
    };
    ::testing::internal::CaptureStderr();
    const host::RecordResult r = host::record(o, c);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(raised);
    // 128 plus the signal's number, 2.
    EXPECT_EQ(r.status, 130) << "as shells report a program ended by SIGINT";
    EXPECT_TRUE(r.interrupted);
    EXPECT_FALSE(r.run.terminated);
    EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
    EXPECT_NE(err.find("is complete"), std::string::npos) << err;
    const double cut = to_seconds(r.end);
    // A few refreshes of slack, since the stop takes effect at some point after the signal.
    EXPECT_NEAR(cut, 4.0, 0.05);
    const auto f = probe(dir.file("cut.mp4"));
    EXPECT_EQ(f.at("streams.stream.0.codec_name"), "h264");
    EXPECT_EQ(f.at("streams.stream.1.codec_name"), "aac");
    EXPECT_NEAR(number(f, "format.duration"), cut, 1.0 / VGA_HZ);
    EXPECT_EQ(number(f, "streams.stream.0.nb_read_packets"), static_cast<double>(r.video_frames));
}

// The decoded sound on the file's own timeline: sample i plays at i / 44100 s, after whatever
// delay, padding or start stamp its codec and container use.
std::vector<std::int16_t> sound_on_timeline(const std::string& file, const std::string& raw) {
    // Raw output carries no time stamps, so the filter turns them into samples: the sound is
    // padded or trimmed to begin at time 0, and gaps are filled. Without it, a late start would
    // vanish from the output and could not be measured.
    run("ffmpeg -v error -y -i '" + file + "' -vn -af aresample=async=1:first_pts=0 -f s16le -ac 2 -ar 44100 '" + raw +
        "'");
    return read_samples(raw, 0);
}

// The lag, in samples, at which the decoded sound best matches the song's frames from `first`.
long lag_of(const std::vector<std::int16_t>& song, std::uint64_t first, const std::vector<std::int16_t>& decoded,
            long around) {
    long best = 0;
    double best_error = -1;
    // The search is centred on the place where the sound would lie if it were perfectly in step,
    // and reaches about 46 ms to each side.
    for (long lag = around - 2048; lag <= around + 2048; ++lag) {
        double e = 0;
        for (long i = 0; i < 22050; i += 5) {
            const long d = i + lag;
            // A shift that runs off either end is discarded altogether. Summing only the part that
            // overlaps would give it a smaller error and let it win unfairly.
            if (d < 0 || 2 * d >= static_cast<long>(decoded.size())) {
                e = -1;
                break;
            }
            const double diff = double(song[2 * (first + i)]) - decoded[2 * d];
            e += diff * diff;
        }
        if (e >= 0 && (best_error < 0 || e < best_error)) {
            best_error = e;
            best = lag;
        }
    }
    // Stays 0 if no shift fitted inside the decoded sound.
    return best;
}

// Each container with its codecs, opened by Debian's ffmpeg: it decodes without a single error,
// and the sound plays in step with the pictures, at the start and at the end of the span.
TEST(CaptureVideo, ContainersHoldTheirCodecsAndPlayInSync) {
    REQUIRE_TOOL("ffprobe");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_VIDEO();
    struct Case {
        const char* extension;
        const char* format;  // as ffprobe names it
        const char* video;
        const char* audio;
    };
    const Case cases[] = {
        {".mp4", "mp4", "h264", "aac"},
        {".mkv", "matroska", "h264", "aac"},
        {".mov", "mov", "h264", "aac"},
        {".webm", "webm", "vp9", "opus"},
    };
    ScratchDir dir("containers");
    const double from = 3.3, to = 6.6;
    AudioCapture song;
    host::HeadlessOptions h;
    h.title_hold_seconds = host::TITLE_HOLD_SECONDS;
    h.audio = &song;
    // Slightly past the span, so the reference holds all the sound that the clips can contain.
    h.time_limit = seconds(to + 0.1);
    host::run_headless(h);
    // The video starts with the refresh on screen at --from, and so does its sound.
    const machine::Time origin = host::refresh_start(host::refresh_for_frame(0, seconds(from), host::VGA_FPS_NUM,
                                                                             host::VGA_FPS_DEN));
    // At 3.3 s the screen shows refresh 231, which began at about 3.296 s. The clip's sound starts
    // there too, some 4 ms before the requested time, and measuring from 3.3 s would report that
    // as a false lag.
    const std::uint64_t first = machine::Machine::audio_frame_at(origin);
    double energy = 0;
    for (std::uint64_t i = first; i < first + 44100; ++i) energy += double(song.samples[2 * i]) * song.samples[2 * i];
    ASSERT_GT(energy / 44100, 100.0 * 100.0) << "the song should be playing in the span";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string file = dir.file(std::string("clip") + c.extension);
        // An empty answer means that all encoders are present. A container without its encoders is
        // passed over with a message, because GTEST_SKIP would end the test for the remaining ones
        // as well.
        if (const std::string missing = host::video_encoders_missing(file); !missing.empty()) {
            std::printf("skipping %s: %s\n", c.extension, missing.c_str());
            continue;
        }
        host::Options o;
        o.record = file;
        o.from = from;
        o.to = to;
        o.scale = 1;
        const host::RecordResult r = host::record(o, quiet());
        ASSERT_EQ(r.status, 0);
        const auto f = probe(file);
        // ffprobe names a family of formats in one list, such as mov,mp4,m4a, so the expected name
        // is searched for and not compared whole.
        EXPECT_NE(f.at("format.format_name").find(c.format), std::string::npos) << f.at("format.format_name");
        EXPECT_EQ(f.at("streams.stream.0.codec_name"), c.video);
        EXPECT_EQ(f.at("streams.stream.1.codec_name"), c.audio);
        EXPECT_NEAR(number(f, "format.duration"), to - from, 0.04);

        // The file is decoded and the result thrown away. With standard error redirected and only
        // errors reported, any output at all is a decoding error.
        const std::string decode_errors = run("ffmpeg -v error -i '" + file + "' -f null - 2>&1");
        EXPECT_EQ(decode_errors, "") << "decoding the whole file";

        const std::vector<std::int16_t> decoded = sound_on_timeline(file, dir.file("sound.raw"));
        // The first picture need not be stamped 0, so the sound is judged against this time and
        // not against the start of the file.
        const double video_start = number(f, "streams.stream.0.start_time");
        // Half a second in, and 0.7 s before the end, about frame 114660. The second window lasts
        // half a second, which leaves 0.2 s for the search to shift it without running off the
        // end.
        const long near_start = 44100 / 2, near_end = static_cast<long>((to - from - 0.7) * 44100);
        // Where the song's sound of the moment at the video's first frame plays, seen twice.
        const double at_start = double(lag_of(song.samples, first + near_start, decoded, near_start) - near_start) / 44100;
        // lag_of returns a position in the decoded sound, and subtracting the window's own offset
        // leaves the delay: 22094 for the window at 22050 would be 44 frames, or 1 ms.
        const double at_end = double(lag_of(song.samples, first + near_end, decoded, near_end) - near_end) / 44100;
        // 1.5 ms is about 66 samples.
        EXPECT_NEAR(at_start, video_start, 0.0015) << "sound against the pictures at the start, s";
        // 0.2 ms is under 9 samples, tight enough to show a sample rate that is slightly wrong,
        // which a check at the start alone would miss.
        EXPECT_NEAR(at_end, at_start, 0.0002) << "drift over the span, s";
        std::printf("%s: sound %+.2f ms from the pictures at the start, %+.3f ms drift over %.1f s\n", c.extension,
                    1000 * (at_start - video_start), 1000 * (at_end - at_start), to - from);
    }
}

// With --mute a video has no audio stream at all, in every container, and its pictures are
// the same packets, at the same moments, as those of the same span with sound.
TEST(CaptureVideo, MutedVideosHaveNoAudioStream) {
    REQUIRE_TOOL("ffprobe");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_VIDEO();
    ScratchDir dir("muted");
    for (const char* extension : {".mp4", ".mkv", ".mov", ".webm"}) {
        SCOPED_TRACE(extension);
        std::string packets[2];
        for (const bool mute : {false, true}) {
            const std::string file = dir.file(std::string(mute ? "muted" : "sound") + extension);
            if (const std::string missing = host::video_encoders_missing(file, !mute); !missing.empty()) {
                std::printf("skipping %s: %s\n", extension, missing.c_str());
                break;
            }
            host::Options o;
            o.record = file;
            o.from = 3.3;
            o.to = 5.1;
            o.scale = 1;
            o.mute = mute;
            const host::RecordResult r = host::record(o, quiet());
            ASSERT_EQ(r.status, 0);
            const auto f = probe(file);
            EXPECT_EQ(f.at("streams.stream.0.codec_type"), "video");
            // MP4 and QuickTime keep their chapters in a stream of data.
            std::size_t sound_streams = 0;
            for (const auto& [key, value] : f) sound_streams += key.find(".codec_type") != std::string::npos && value == "audio";
            EXPECT_EQ(sound_streams, mute ? 0u : 1u);
            EXPECT_EQ(r.audio_frames > 0, !mute);
            EXPECT_NEAR(number(f, "format.duration"), 1.8, 0.04);
            EXPECT_EQ(run("ffmpeg -v error -i '" + file + "' -f null - 2>&1"), "") << "decoding the whole file";
            // Each video packet's moment from the first (Matroska moves the whole stream by the
            // sound's priming), duration, size and checksum.
            packets[mute] = run("ffmpeg -v error -i '" + file + "' -map 0:v -c copy -f framemd5 - | grep -v '^#' | "
                                "awk -F', *' 'NR == 1 { t = $2 } { print $2 - t, $4, $5, $6 }'");
        }
        EXPECT_FALSE(packets[0].empty());
        EXPECT_EQ(packets[1], packets[0]) << "the pictures with sound and without";
    }
}

}  // namespace

namespace {

// A file's bytes, or a directory's files by name with theirs.
std::map<std::string, std::string> bytes_of(const std::string& path) {
    std::map<std::string, std::string> files;
    auto read = [](const fs::path& p) {
        std::string data;
        if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
            char buf[65536];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
            std::fclose(f);
        }
        return data;
    };
    if (fs::is_directory(path))
        for (const auto& e : fs::directory_iterator(path)) files[e.path().filename().string()] = read(e.path());
    else
        files[""] = read(path);
    return files;
}

// The same recording twice gives the same bytes: no time of making, no random numbers, nothing
// that hangs on which encoder session finishes first. The first is made with one session, so
// that its runs finish in order; the second with three, which finish as they may.
TEST(CaptureVideo, SameRecordingGivesTheSameBytes) {
    struct Case {
        const char* name;
        double from, to;  // videos: more than two runs of four seconds
        bool video;
    };
    const Case cases[] = {
        {"clip.mp4", 2.5, 11.5, true}, {"clip.mkv", 2.5, 11.5, true}, {"clip.mov", 2.5, 11.5, true},
        {"clip.webm", 2.5, 11.5, true}, {"song.wav", 2.5, 5.0, false}, {"frames", 1.9, 2.4, false},
        // Across the ending: its text screen and the chapters either side of it.
        {"end.mp4", 226.0, 231.0, true}, {"end.webm", 226.0, 231.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir(std::string("twice_") + c.name);
        if (c.video) {
            if (const std::string missing = host::video_encoders_missing(c.name); !missing.empty()) {
                std::printf("skipping %s: %s\n", c.name, missing.c_str());
                continue;
            }
        }
        std::map<std::string, std::string> made[2];
        for (int i = 0; i < 2; ++i) {
            host::Options o;
            o.record = dir.file(std::to_string(i) + c.name);
            o.from = c.from;
            o.to = c.to;
            if (c.video) o.scale = 1;
            host::RecordControl control = quiet();
            control.video_sessions = i == 0 ? 1 : 3;
            ASSERT_EQ(host::record(o, control).status, 0);
            made[i] = bytes_of(o.record);
        }
        ASSERT_FALSE(made[0].empty());
        EXPECT_FALSE(made[0].begin()->second.empty());
        EXPECT_EQ(made[0].size(), made[1].size());
        for (const auto& [name, data] : made[0]) {
            const auto other = made[1].find(name);
            const std::string what = name.empty() ? std::string("the file") : name;
            ASSERT_NE(other, made[1].end()) << what << " is missing the second time";
            EXPECT_TRUE(data == other->second) << what << ": " << data.size() << " and " << other->second.size()
                                               << " bytes, not the same";
        }
    }
}

}  // namespace

namespace {

// The peak resident memory of a recording made in a process of its own, in bytes; 0 if it failed.
std::uint64_t peak_memory_of(const host::Options& o, const host::RecordControl& c) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(host::record(o, c).status == 0 ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// With as many encoder sessions as their budget allows, all busy at once, a video at 1600x1200
// holds no more than the budget beyond what the same span's WAV holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

TEST(CaptureVideo, EncoderSessionsStayWithinTheirBudget) {
    REQUIRE_VIDEO();
    // A sanitizer's shadow memory and quarantine count against any budget of the program's own.
    if (SANITIZED) GTEST_SKIP() << "the memory budget is the program's, not a sanitizer's";
    for (const char* name : {"budget.mp4", "budget.webm"}) {
        SCOPED_TRACE(name);
        if (const std::string missing = host::video_encoders_missing(name); !missing.empty()) {
            std::printf("skipping %s: %s\n", name, missing.c_str());
            continue;
        }
        ScratchDir dir("budget");
        const int sessions = host::encoder_sessions(name, 1600, 1200, 1000);
        host::Options o;
        o.record = dir.file(name);
        // The landscape and the tunnel, which change the whole picture, for two runs more than
        // there are sessions.
        o.from = 105.0;
        o.to = 105.0 + 4.0 * (sessions + 2);
        host::RecordControl c = quiet();
        c.video_sessions = sessions;
        host::Options song = o;
        song.record = dir.file("budget.wav");
        const std::uint64_t video = peak_memory_of(o, c), wav = peak_memory_of(song, c);
        ASSERT_GT(video, 0u);
        ASSERT_GT(wav, 0u);
        const double mb = 1.0 / (1 << 20);
        EXPECT_LE(video, wav + host::ENCODER_MEMORY_BUDGET)
            << sessions << " sessions: " << (video - wav) * mb << " MB beyond the WAV's";
        std::printf("%s: %d sessions, %.0f MB beyond the WAV's %.0f MB (budget %.0f MB)\n", name, sessions,
                    (static_cast<double>(video) - static_cast<double>(wav)) * mb, wav * mb,
                    host::ENCODER_MEMORY_BUDGET * mb);
    }
}

}  // namespace
