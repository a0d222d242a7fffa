// WAV and PNG recordings and the window's screenshots, read back and compared with what the
// headless host's machine held.
#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"
#include <png.h>

#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/headless.h"
#include "host/part_file.h"
#include "host/png.h"
#include "host/record/record.h"
#include "machine/machine.h"

namespace {

namespace fs = std::filesystem;
using host::seconds;

using test_support::ScratchDir;

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers check
// the size before they index into it.
std::vector<std::uint8_t> read_all(const std::string& path) {
    std::vector<std::uint8_t> data;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
        std::fclose(f);
    }
    return data;
}

// The top byte is widened to unsigned before its shift; as an int, a byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// A frame is one left and one right sample, so `frames` frames are 2 * frames values, and frame n
// starts at samples[2 * n].
struct AudioCapture final : machine::AudioSink {
    std::vector<std::int16_t> samples;
    void audio(const std::int16_t* s, std::size_t frames) override { samples.insert(samples.end(), s, s + 2 * frames); }
};

// Keeps a copy of the screen and palette for each refresh whose retrace begins in [from, to),
// keyed by refresh number. Copies are needed because the machine goes on drawing after the call.
// Refreshes outside mode 0x13 are passed over, since their memory is not a 320x200 picture.
struct Screens final : machine::FrameSink {
    std::map<std::uint64_t, std::pair<std::vector<std::uint8_t>, std::array<std::uint8_t, 768>>> at;
    machine::Time from = 0, to = 0;
    void frame(const machine::Machine& m, std::uint64_t refresh) override {
        const machine::Time t = machine::Vga::retrace_begin(refresh);
        if (t < from || t >= to || m.vga.mode != 0x13) return;
        at[refresh] = {std::vector<std::uint8_t>(m.vga.vram.begin(), m.vga.vram.begin() + 64000), m.vga.dac};
    }
};

// Turns the progress output off so that recordings do not write it into the test's output.
host::RecordControl quiet() {
    host::RecordControl c;
    c.progress = false;
    return c;
}

// The span's samples, exactly as the mixer made them, behind a 44-byte PCM header.
TEST(CaptureFiles, WavHoldsTheMixedSongOfTheSpan) {
    ScratchDir dir("wav");
    host::Options o;
    o.record = dir.file("song.wav");
    o.from = 2.5;
    o.to = 4.0;
    const host::RecordResult r = host::record(o, quiet());
    ASSERT_EQ(r.status, 0);

    // The span is half open: it holds frames first to last - 1. Here 1.5 s at 44100 Hz comes to
    // about 66'150 frames, or 264'600 bytes at 4 bytes a frame.
    const std::uint64_t first = machine::Machine::audio_frame_at(seconds(2.5));
    const std::uint64_t last = machine::Machine::audio_frame_at(seconds(4.0));
    const std::vector<std::uint8_t> wav = read_all(dir.file("song.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    // The RIFF size leaves out the 8 bytes of its own tag and size field.
    EXPECT_EQ(le32(&wav[4]), wav.size() - 8);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le16(&wav[20]), 1);      // PCM
    EXPECT_EQ(le16(&wav[22]), 2);      // stereo
    EXPECT_EQ(le32(&wav[24]), 44100u);
    // Bytes per second: 44100 frames of two 16-bit samples, which is also why the block size below
    // is 4.
    EXPECT_EQ(le32(&wav[28]), 44100u * 4);
    EXPECT_EQ(le16(&wav[32]), 4);
    EXPECT_EQ(le16(&wav[34]), 16);
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
    EXPECT_EQ(le32(&wav[40]), (last - first) * 4);
    ASSERT_EQ(wav.size(), 44 + (last - first) * 4);
    EXPECT_EQ(r.audio_frames, last - first);

    AudioCapture mixed;
    host::HeadlessOptions h;
    // The second run must hold the title as long as the recording did; otherwise the show would
    // start at another moment and the samples would not line up.
    h.title_hold_seconds = host::TITLE_HOLD_SECONDS;
    h.audio = &mixed;
    // Runs slightly past the span's end so that the mixer has delivered its last frames; the size
    // check below confirms it before memory is compared.
    h.time_limit = seconds(4.1);
    host::run_headless(h);
    ASSERT_GE(mixed.samples.size(), 2 * last);
    // The offset counts samples, two a frame, while the length counts bytes, four a frame.
    // Comparing raw memory relies on a little-endian host, as the WAV format stores its samples
    // that way.
    EXPECT_EQ(std::memcmp(wav.data() + 44, mixed.samples.data() + 2 * first, (last - first) * 4), 0)
        << "the WAV's samples differ from the mixer's";
}

// One PNG per refresh whose retrace begins in the span, named by its refresh number: its bytes
// are the Screen's, its palette the DAC's, scaled to 8 bits.
TEST(CaptureFiles, PngFramesAreTheScreenAtTheirRefresh) {
    ScratchDir dir("png");
    host::Options o;
    o.record = dir.file("frames");
    o.from = 1.9;  // the title, its end and the first moments of the show
    o.to = 2.4;
    const host::RecordResult r = host::record(o, quiet());
    ASSERT_EQ(r.status, 0);

    Screens screens;
    // The same bounds as the recording, so both sides should choose the same refreshes.
    screens.from = seconds(1.9);
    screens.to = seconds(2.4);
    host::HeadlessOptions h;
    h.title_hold_seconds = host::TITLE_HOLD_SECONDS;
    h.frames = &screens;
    h.time_limit = seconds(2.5);
    host::run_headless(h);
    // Half a second at the mode's 70 Hz is about 35 refreshes; the check keeps the comparisons
    // below from passing on an almost empty set.
    ASSERT_GT(screens.at.size(), 30u);

    std::set<std::string> expected, found;
    for (const auto& [k, _] : screens.at) {
        char name[32];
        // The refresh number is padded to six digits: refresh 140 is frame_000140.png.
        std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(k));
        expected.insert(name);
    }
    for (const auto& e : fs::directory_iterator(dir.file("frames"))) found.insert(e.path().filename().string());
    // Comparing whole sets catches a missing frame as well as an extra file, such as a temporary
    // one left in the directory.
    EXPECT_EQ(found, expected);
    EXPECT_EQ(r.png_frames, expected.size());

    int titles = 0;
    for (const auto& [k, screen] : screens.at) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(k));
        host::IndexedImage image;
        ASSERT_TRUE(host::read_png(dir.file("frames/") + name, image)) << name;
        EXPECT_EQ(image.width, 320);
        EXPECT_EQ(image.height, 200);
        EXPECT_EQ(image.pixels, screen.first) << name;
        EXPECT_EQ(image.palette, host::dac_to_rgb8(screen.second)) << name;
        // Adds 1 for a screen with more than 1000 non-zero pixels. Without one of these, matching
        // blank screens could satisfy the whole test.
        titles += std::count_if(screen.first.begin(), screen.first.end(), [](std::uint8_t v) { return v != 0; }) > 1000;
    }
    EXPECT_GT(titles, 0) << "the span should hold some of the title";
}

// The expected values are level * 255 / 63, rounded: 32 gives about 129.52, so 130, and 62 gives
// about 250.95, so 251. Merely multiplying by 4 would stop at 252 for level 63.
TEST(CaptureFiles, DacLevelsScaleToTheFull8BitRange) {
    std::array<std::uint8_t, 768> dac{};
    const int levels[] = {0, 1, 21, 32, 42, 62, 63};
    const int expected[] = {0, 4, 85, 130, 170, 251, 255};
    for (int i = 0; i < 7; ++i) dac[3 * i] = dac[3 * i + 1] = dac[3 * i + 2] = static_cast<std::uint8_t>(levels[i]);
    const auto rgb = host::dac_to_rgb8(dac);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(rgb[3 * i], expected[i]) << "level " << levels[i];
}

// The raw pHYs values, read without our own reader: pixels per unit, 6 across to 5 down.
bool raw_phys(const std::string& path, png_uint_32& x, png_uint_32& y) {
    // libpng reports an error by jumping back to setjmp, which then returns non-zero and skips the
    // reading, so `ok` stays false. The cleanup below runs on both paths. A file without the chunk
    // also gives false, because png_get_pHYs returns 0 for it.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_read_info(png, info);
        int unit = 0;
        ok = png_get_pHYs(png, info, &x, &y, &unit) != 0;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

TEST(CaptureFiles, ScreenshotsAreTheRawScreenAndAnExactEnlargement) {
    ScratchDir dir("shots");
    std::array<std::uint8_t, 64000> vram{};
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) vram[y * 320 + x] = static_cast<std::uint8_t>((x ^ y) + (y >> 3));
    std::array<std::uint8_t, 768> dac{};
    // The mask keeps the values in the DAC's range of 0 to 63.
    for (int i = 0; i < 768; ++i) dac[i] = static_cast<std::uint8_t>((i * 7) & 63);
    std::string error;
    // The time becomes part of the names, padded to four digits before the point and three after
    // it: 83.25 gives 0083.250s.
    const auto paths = host::write_screenshots(dir.file(""), vram.data(), dac, 83.25, error);
    ASSERT_EQ(paths.size(), 2u) << error;
    EXPECT_EQ(fs::path(paths[0]).filename(), "fixedpoint-0083.250s.png");
    EXPECT_EQ(fs::path(paths[1]).filename(), "fixedpoint-0083.250s-1600x1200.png");

    host::IndexedImage raw, big;
    int ax = 0, ay = 0;
    ASSERT_TRUE(host::read_png(paths[0], raw, &ax, &ay));
    EXPECT_EQ(raw.width, 320);
    EXPECT_EQ(raw.height, 200);
    EXPECT_TRUE(std::equal(raw.pixels.begin(), raw.pixels.end(), vram.begin()));
    EXPECT_EQ(raw.palette, host::dac_to_rgb8(dac));
    // read_png gives the shape of a pixel, 5 wide to 6 high. The chunk itself holds densities,
    // which are the inverse: 6 pixels across for 5 down in the same length.
    EXPECT_EQ(ax, 5);
    EXPECT_EQ(ay, 6);
    png_uint_32 px = 0, py = 0;
    ASSERT_TRUE(raw_phys(paths[0], px, py));
    EXPECT_EQ(px, 6u);
    EXPECT_EQ(py, 5u);

    ASSERT_TRUE(host::read_png(paths[1], big, &ax, &ay));
    EXPECT_EQ(big.width, 1600);
    EXPECT_EQ(big.height, 1200);
    EXPECT_EQ(big.palette, raw.palette);
    // ax still held 5 from the first picture, so 0 also shows that read_png resets it when the
    // chunk is absent.
    EXPECT_EQ(ax, 0) << "square pixels need no pHYs chunk";
    // Mismatches are counted and checked once, since an expectation per pixel could print up to
    // 1'920'000 failures. Each source pixel covers a block 5 wide and 6 high: the last one, (1599,
    // 1199), comes from 199 * 320 + 319 = 63'999.
    int wrong = 0;
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x) wrong += big.pixels[y * 1600 + x] != vram[(y / 6) * 320 + x / 5];
    EXPECT_EQ(wrong, 0);
}

// The browser's screenshot is made in memory without libpng; libpng must read it as the raw
// screenshot it stands for. The wider picture needs more than one stored deflate block.
TEST(CaptureFiles, PngsMadeInMemoryReadBackAsTheScreenshot) {
    ScratchDir dir("memory_png");
    // A stored deflate block holds at most 65'535 bytes, and each row has a filter byte in front.
    // So 320x200 takes 321 * 200 = 64'200 bytes and fits in one block, while 400x200 takes 80'200
    // and needs two. 1x1 is the smallest picture.
    for (const auto& [width, height] : {std::pair{320, 200}, std::pair{400, 200}, std::pair{1, 1}}) {
        SCOPED_TRACE(width);
        host::IndexedImage image;
        image.width = width;
        image.height = height;
        image.pixels.resize(static_cast<std::size_t>(width) * height);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 31 + i / 320);
        // These are 8-bit palette values, not DAC levels, so they wrap over the whole range of 0
        // to 255.
        for (int i = 0; i < 768; ++i) image.palette[i] = static_cast<std::uint8_t>(i * 5);
        const std::vector<std::uint8_t> bytes = host::encode_png(image, 5, 6);
        const std::string path = dir.file("memory.png");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);

        host::IndexedImage back;
        int ax = 0, ay = 0;
        ASSERT_TRUE(host::read_png(path, back, &ax, &ay));
        EXPECT_EQ(back.width, width);
        EXPECT_EQ(back.height, height);
        EXPECT_EQ(back.pixels, image.pixels);
        EXPECT_EQ(back.palette, image.palette);
        EXPECT_EQ(ax, 5);
        EXPECT_EQ(ay, 6);
        png_uint_32 px = 0, py = 0;
        // Read once more through libpng directly, so that a swap made alike in the encoder and in
        // read_png would still show.
        ASSERT_TRUE(raw_phys(path, px, py));
        EXPECT_EQ(px, 6u);
        EXPECT_EQ(py, 5u);
    }
}

TEST(CaptureFiles, UnwritablePlacesFailWithAnError) {
    host::Options o;
    // Directories cannot be created under /proc even by root, so the failure does not depend on
    // which user runs the test.
    o.record = "/proc/no/such/place/song.wav";
    ::testing::internal::CaptureStderr();
    const host::RecordResult r = host::record(o, quiet());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(err.find("cannot write /proc/no/such/place/song.wav: No such file or directory"), std::string::npos) << err;

    std::string error;
    std::array<std::uint8_t, 64000> vram{};
    std::array<std::uint8_t, 768> dac{};
    // write_screenshots reports through its result and `error`: an empty list means failure, and
    // the message names the first file it could not write.
    EXPECT_TRUE(host::write_screenshots("/proc/no/such/place", vram.data(), dac, 1.0, error).empty());
    EXPECT_NE(error.find("cannot write /proc/no/such/place/fixedpoint-0001.000s.png: No such file or directory"),
              std::string::npos)
        << error;
}

// Files written while this process may write at most `limit` bytes to any one file (with
// SIGXFSZ ignored, a longer write fails with EFBIG, as on a disk that has filled up).
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, because SIGXFSZ would by default end the
    // process at the first write that is too long. Only the soft limit is lowered; keeping the
    // hard one lets the destructor raise it again without privileges.
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        // Undone in reverse order: the limit goes back up before the signal regains its old
        // handling.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// F12 in the window: when a screenshot cannot be written, the reason comes back and no file
// is left, not even the first of the pair; an existing one keeps its name.
TEST(CaptureFiles, ScreenshotsFailWithTheirReasonAndLeaveNoFile) {
    std::array<std::uint8_t, 64000> vram{};
    for (int i = 0; i < 64000; ++i) vram[i] = static_cast<std::uint8_t>((i * 7) ^ (i / 320));
    std::array<std::uint8_t, 768> dac{};
    for (int i = 0; i < 768; ++i) dac[i] = static_cast<std::uint8_t>(i & 63);
    // Both sizes are measured on the same pictures the screenshots will hold, so the limits below
    // can be placed around them.
    const std::size_t small = host::compress_png(host::screen_image(vram.data(), dac), 5, 6).size();
    const std::size_t large = host::compress_png(host::scale_image(host::screen_image(vram.data(), dac), 5, 6)).size();
    // The second case allows small + 1024 bytes, which must hold the first file but not the
    // enlarged one. The margin of 4096 keeps that limit clearly between the two sizes.
    ASSERT_LT(small + 4096, large);
    struct Case {
        const char* what;
        rlim_t limit;
    };
    // 100 bytes cannot hold even a 256-colour palette, which takes 768, so the first case fails on
    // the first file. The second case fails after the first file could be written in full, which
    // tests that it is taken back.
    const Case cases[] = {
        {"the first picture does not fit", 100},
        {"the first fits, the enlarged one does not", small + 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("shot_fail");
        std::string error;
        std::vector<std::string> paths;
        {
            // The limit applies to the whole process, a test log sent to a file included, so its
            // scope closes before the expectations run.
            const FileSizeLimit limit(c.limit);
            paths = host::write_screenshots(dir.file(""), vram.data(), dac, 12.5, error);
        }
        EXPECT_TRUE(paths.empty());
        EXPECT_NE(error.find("cannot write "), std::string::npos) << error;
        EXPECT_NE(error.find(": File too large"), std::string::npos) << error;
        EXPECT_TRUE(fs::is_empty(dir.path())) << "no file, empty or partial, is left";
    }

    ScratchDir dir("shot_taken");
    const std::string taken = dir.file("fixedpoint-0012.500s.png");
    { std::ofstream(taken) << "someone's own"; }
    std::string error;
    const auto paths = host::write_screenshots(dir.file(""), vram.data(), dac, 12.5, error);
    ASSERT_EQ(paths.size(), 2u) << error;
    // Only the raw picture's name was taken, yet both new names carry the -2, so the pair still
    // shares one stem.
    EXPECT_EQ(fs::path(paths[0]).filename(), "fixedpoint-0012.500s-2.png");
    EXPECT_EQ(fs::path(paths[1]).filename(), "fixedpoint-0012.500s-2-1600x1200.png");
    std::ifstream in(taken);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "someone's own");
}

// A file written under a temporary name appears at its own only when complete, and never
// replaces one that appeared meanwhile unless told to.
TEST(CaptureFiles, PartFilesAppearWholeOrNotAtAll) {
    ScratchDir dir("part");
    const std::string target = dir.file("out.bin");
    // Lists the names in the directory at the time of the call, temporary files included.
    auto entries = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
        return names;
    };
    {
        // The block ends without a commit, so the PartFile's destructor has to remove the
        // temporary file.
        host::PartFile f;
        ASSERT_EQ(f.create(target), "");
        EXPECT_EQ(f.write("abc", 3), "");
        EXPECT_FALSE(fs::exists(target)) << "not before it is complete";
        EXPECT_TRUE(fs::exists(f.temp_path()));
        EXPECT_EQ(fs::path(f.temp_path()).parent_path(), dir.path()) << "beside its target";
        EXPECT_EQ(fs::path(f.temp_path()).extension(), ".part");
    }
    EXPECT_TRUE(entries().empty()) << "one never committed leaves nothing";

    {
        host::PartFile f;
        ASSERT_EQ(f.create(target), "");
        f.write("abc", 3);
        // The PartFile is still alive here, so its destructor runs afterwards on a file that is
        // already gone.
        host::remove_part_files();  // as a signal handler does
        EXPECT_TRUE(entries().empty());
    }

    EXPECT_EQ(host::write_file_atomically(target, "new", 3, false), "");
    bool exists = false;
    // `exists` tells a taken name apart from other write errors, so a caller could try another
    // name.
    const std::string e = host::write_file_atomically(target, "newer", 5, false, &exists);
    EXPECT_TRUE(exists);
    EXPECT_NE(e.find("out.bin"), std::string::npos) << e;
    EXPECT_EQ(host::write_file_atomically(target, "newest", 6, true), "");
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "newest");
    // Also shows that the refused second write left no temporary file behind.
    EXPECT_EQ(entries(), std::set<std::string>{"out.bin"});
}

// Files written into a directory of their own move into their target together or not at all:
// a move that fails puts back whatever had moved, old files included.
TEST(CaptureFiles, PartDirsMoveInWholeOrNotAtAll) {
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    auto is_frame = [](const std::string& name) { return name.rfind("frame_", 0) == 0; };
    // Maps each name in the directory to its text, so one comparison covers lost, changed and
    // left-over files.
    auto contents = [](const fs::path& dir) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::ifstream in(e.path());
            files[e.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return files;
    };
    using Files = std::map<std::string, std::string>;
    // The state before each commit. frame_a is not among the new files, and notes does not match
    // is_frame, so the two show what a replacement clears and what it leaves.
    const Files old = {{"frame_a", "old a"}, {"frame_b", "old b"}, {"notes", "notes"}};
    struct Case {
        const char* what;
        std::vector<std::string> names;  // what the commit moves; frame_b and frame_c are written
        bool replace;
        bool moves;
        Files after;
    };
    // The second case lists frame_d, which is not written, so the move fails after others have
    // gone in: the old frame_b must return and the new frame_c must go. In the last case frame_a
    // disappears although no new file takes its name, because is_frame marks it as part of the old
    // set; notes stays.
    const Case cases[] = {
        {"a name that is taken, without replace", {"frame_b", "frame_c"}, false, false, old},
        {"a file that is not there, after others have moved", {"frame_b", "frame_c", "frame_d"}, true, false, old},
        {"replace", {"frame_b", "frame_c"}, true, true, {{"frame_b", "new b"}, {"frame_c", "new c"}, {"notes", "notes"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("part_dir");
        for (const auto& [name, text] : old) std::ofstream(dir.path() / name) << text;
        host::PartDir part;
        // With false, the target directory is not the PartDir's to remove, unlike in the signal
        // case below.
        ASSERT_EQ(part.create(dir.path().string(), false), "");
        EXPECT_EQ(fs::path(part.temp_path()).parent_path(), dir.path()) << "inside its target";
        std::ofstream(fs::path(part.temp_path()) / "frame_b") << "new b";
        std::ofstream(fs::path(part.temp_path()) / "frame_c") << "new c";
        const std::string e = part.commit(c.names, c.replace, is_frame);
        EXPECT_EQ(e.empty(), c.moves) << e;
        // Runs after failed and successful commits alike. After a failure the new files may still
        // sit in the temporary directory inside the target, where the comparison would find them.
        part.discard();
        EXPECT_EQ(contents(dir.path()), c.after);
    }

    // A signal's handler removes one still being written, and its target when it made that.
    ScratchDir dir("part_dir_signal");
    const fs::path made = dir.path() / "made";
    fs::create_directory(made);
    host::PartDir part;
    // true marks the target as made for this recording, so the cleanup takes `made` away with the
    // temporary directory, and the scratch directory ends up empty.
    ASSERT_EQ(part.create(made.string(), true), "");
    std::ofstream(fs::path(part.temp_path()) / "frame_a") << "new a";
    EXPECT_EQ(host::remove_part_files(), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
