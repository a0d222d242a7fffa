// The real program in a real window under Xvfb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "demo/show.h"
#include "host/png.h"
#include "host/window/geometry.h"
#include "machine/text.h"
#include "machine/vga.h"

namespace {

bool on_path(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program beside this test binary and a scratch directory for one run of it under Xvfb;
// `skip` says what is missing when it cannot run here.
struct WindowRun {
    std::filesystem::path program, work;
    std::string skip;
};

WindowRun window_run(const char* name, std::initializer_list<const char*> tools) {
    WindowRun r;
    for (const char* tool : tools)
        if (!on_path(tool)) {
            r.skip = std::string(tool) + " not found on PATH (Debian: xvfb, xdotool, x11-utils, imagemagick)";
            return r;
        }
    r.program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fixedpoint";
    if (!std::filesystem::exists(r.program)) {
        r.skip = "build the fixedpoint program next to unit_tests";
        return r;
    }
    r.work = std::filesystem::temp_directory_path() / ("fixedpoint_" + std::string(name) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(r.work);
    std::filesystem::create_directories(r.work);
    return r;
}

// The script's start: into the scratch directory, a display of its own, no audio device.
std::string script_start(const WindowRun& r) {
    return "cd '" + r.work.string() + "' || exit 9\n"
           ". '" FIXEDPOINT_SOURCE_DIR "/tests/window/xvfb.sh'\n"
           "start_xvfb 1024x768\n"
           "trap 'kill $xvfb_pid 2>/dev/null' EXIT\n"
           "export SDL_AUDIODRIVER=dummy\n";
}

// The real program in a real window under Xvfb: F12, then Escape.
TEST(CaptureWindow, F12WritesBothScreenshotsAndSaysSo) {
    const WindowRun run = window_run("f12", {"Xvfb", "xdotool", "xdpyinfo"});
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    const std::filesystem::path &program = run.program, &work = run.work;
    const std::string script =
        script_start(run) +
        // With no folder named, screenshots go to the desktop's pictures folder.
        "export HOME='" + work.string() + "'\n"
        "unset XDG_CONFIG_HOME\n"
        // What the display libraries keep until exit is theirs, not the program's.
        "export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\n"
        "'" + program.string() + "' --exit-at-end --no-title-hold --present-log log.txt > out.txt 2> err.txt & pid=$!\n"
        "win=$(window_of 'Fixed Point')\n"
        "[ -n \"$win\" ] || { kill $pid; exit 8; }\n"
        // Once a picture of the running show is on screen.
        "wait_until 20 awk '$1 == \"presented\" && $3 > 1193182 / 2 { f = 1 } END { exit !f }' log.txt || { kill $pid; exit 7; }\n"
        "xdotool windowfocus --sync $win key F12\n"
        "wait_until 10 grep -q screenshot err.txt\n"
        "xdotool windowfocus --sync $win key Escape\n"
        "wait_until 10 gone $pid || kill $pid\n"
        "wait $pid\n";
    std::ofstream(work / "run.sh") << script;
    const int status = std::system(("bash '" + (work / "run.sh").string() + "'").c_str());
    const std::string err = slurp(work / "err.txt");
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(slurp(work / "out.txt").find("QUILLOR"), std::string::npos) << "Escape ends the show with the credits";

    std::vector<std::string> shots;
    const std::filesystem::path folder = work / "Pictures" / "fixedpoint";
    if (std::filesystem::is_directory(folder))
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().rfind("fixedpoint-", 0) == 0) shots.push_back(e.path().string());
    std::sort(shots.begin(), shots.end());
    ASSERT_EQ(shots.size(), 2u) << err;
    EXPECT_NE(err.find("screenshot at "), std::string::npos) << err;
    // The message gives the whole path.
    EXPECT_NE(err.find(" " + shots[0]), std::string::npos) << err;
    EXPECT_NE(err.find(" " + shots[1]), std::string::npos) << err;
    // "fixedpoint-0001.234s-1600x1200.png" sorts before "fixedpoint-0001.234s.png".
    host::IndexedImage big, raw;
    int ax = 0, ay = 0;
    ASSERT_TRUE(host::read_png(shots[1], raw, &ax, &ay));
    EXPECT_EQ(raw.width, 320);
    EXPECT_EQ(raw.height, 200);
    EXPECT_EQ(ax, 5);
    EXPECT_EQ(ay, 6);
    ASSERT_TRUE(host::read_png(shots[0], big));
    EXPECT_EQ(big.width, 1600);
    EXPECT_EQ(big.height, 1200);
    EXPECT_EQ(big.pixels, host::scale_image(raw, 5, 6).pixels);
    EXPECT_EQ(big.palette, raw.palette);
    std::filesystem::remove_all(work);
}

struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // red, green, blue
    const unsigned char* at(int x, int y) const { return pixels.data() + 3 * (static_cast<std::size_t>(y) * width + x); }
};

// A binary PPM as ImageMagick's import writes it.
bool read_ppm(const std::filesystem::path& path, Rgb& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> image.width >> image.height >> maxval) || magic != "P6" || maxval != 255) return false;
    in.get();
    image.pixels.resize(3 * static_cast<std::size_t>(image.width) * image.height);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(image.pixels.data()),
                                     static_cast<std::streamsize>(image.pixels.size())));
}

// After the show the window stays on the text screen, pixel for pixel as the VGA draws it: the
// credits line in light grey on black, the cursor below it in either phase of its blink, fitted
// to 4:3 with nearest-neighbour. A note after a key goes over its lower left, and only there.
TEST(CaptureWindow, AfterTheShowTheTextScreenWithTheCreditsLine) {
    const WindowRun run = window_run("ending", {"Xvfb", "xdotool", "xdpyinfo", "import"});
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    const std::filesystem::path &program = run.program, &work = run.work;
    const std::string script =
        script_start(run) +
        "export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\n"
        "'" + program.string() + "' --from 225 --no-title-hold --mute --present-log log.txt --screenshot-dir shots"
        " > out.txt 2> err.txt & pid=$!\n"
        "win=$(window_of 'Fixed Point')\n"
        "[ -n \"$win\" ] || { kill $pid; exit 8; }\n"
        "wait_until 30 grep -q '^ended' log.txt || { kill $pid; exit 7; }\n"
        "sleep 0.5\n"
        "import -window $win -depth 8 ppm:end.ppm\n"
        "xdotool windowfocus --sync $win key minus\n"
        "wait_until 10 awk '$1 == \"note\" { n = 1 } n && $1 == \"redrawn\" { f = 1 } END { exit !f }' log.txt || { kill $pid; exit 6; }\n"
        "import -window $win -depth 8 ppm:note.ppm\n"
        "xdotool windowfocus --sync $win key F12\n"
        "wait_until 10 grep -q screenshot err.txt || { kill $pid; exit 4; }\n"
        "gone $pid && exit 5\n"
        "xdotool windowfocus --sync $win key a\n"
        "wait_until 10 gone $pid || kill $pid\n"
        "wait $pid\n";
    std::ofstream(work / "run.sh") << script;
    const int status = std::system(("bash '" + (work / "run.sh").string() + "'").c_str());
    ASSERT_EQ(status, 0) << slurp(work / "err.txt");

    Rgb end, noted;
    ASSERT_TRUE(read_ppm(work / "end.ppm", end));
    ASSERT_TRUE(read_ppm(work / "note.ppm", noted));
    ASSERT_EQ(end.width, noted.width);
    ASSERT_EQ(end.height, noted.height);
    machine::TextScreen screen;
    const std::string credits = demo::CreditsLine;
    screen.print(credits.substr(0, credits.find('$')));
    using T = machine::TextScreen;
    std::vector<std::uint8_t> on(T::WIDTH * T::HEIGHT), off(T::WIDTH * T::HEIGHT);
    screen.draw(on.data(), 0);
    screen.draw(off.data(), T::BLINK_REFRESHES);
    const auto& palette = machine::Vga::default_palette();
    const host::PresentPlan plan = host::plan_presentation(end.width, end.height);
    // What the window shows at (x, y) with the cursor in one phase; and whether the phases differ.
    auto expected = [&](const std::vector<std::uint8_t>& text, int x, int y, int k) {
        if (x < plan.x || y < plan.y || x >= plan.x + plan.width || y >= plan.y + plan.height) return 0;
        const int sx = (x - plan.x) * T::WIDTH / plan.width, sy = (y - plan.y) * T::HEIGHT / plan.height;
        return (palette[3 * text[static_cast<std::size_t>(sy * T::WIDTH + sx)] + k] * 255 + 31) / 63;
    };
    int off_on = 0, off_off = 0, grey = 0, noted_pixels = 0, outside_note = 0, white = 0;
    for (int y = 0; y < end.height; ++y)
        for (int x = 0; x < end.width; ++x) {
            bool same_on = true, same_off = true, blinks = false;
            for (int k = 0; k < 3; ++k) {
                same_on &= end.at(x, y)[k] == expected(on, x, y, k);
                same_off &= end.at(x, y)[k] == expected(off, x, y, k);
                blinks |= expected(on, x, y, k) != expected(off, x, y, k);
            }
            off_on += !same_on;
            off_off += !same_off;
            grey += end.at(x, y)[0] == 0xAA && end.at(x, y)[1] == 0xAA && end.at(x, y)[2] == 0xAA;
            if (blinks || std::equal(end.at(x, y), end.at(x, y) + 3, noted.at(x, y))) continue;
            ++noted_pixels;
            outside_note += x >= plan.x + plan.width / 2 || y < plan.y + plan.height / 2;
            white += noted.at(x, y)[0] == 255 && noted.at(x, y)[1] == 255 && noted.at(x, y)[2] == 255;
        }
    EXPECT_EQ(std::min(off_on, off_off), 0) << "pixels unlike the text screen: " << off_on << " with the cursor shown, "
                                            << off_off << " without";
    EXPECT_GT(grey, 1000) << "the credits line in light grey";
    EXPECT_GT(noted_pixels, 300) << "the note over the text screen (its box is black on black)";
    EXPECT_EQ(outside_note, 0) << "the note goes in the lower left";
    EXPECT_GT(white, 100) << "the note's text in white";
    EXPECT_NE(slurp(work / "out.txt").find("QUILLOR"), std::string::npos);

    // F12 saves the text screen as shown, 720x400 with the pixel aspect of a 4:3 display, and
    // its enlargement to 1600x1200.
    std::vector<std::filesystem::path> shots;
    for (const auto& f : std::filesystem::directory_iterator(work / "shots")) shots.push_back(f.path());
    std::sort(shots.begin(), shots.end());
    ASSERT_EQ(shots.size(), 2u) << slurp(work / "err.txt");
    host::IndexedImage raw, big;
    int ax = 0, ay = 0;
    ASSERT_TRUE(host::read_png(shots[1].string(), raw, &ax, &ay));
    EXPECT_EQ(ax, 20);
    EXPECT_EQ(ay, 27);
    EXPECT_TRUE(raw.pixels == on || raw.pixels == off) << "the text screen in one phase of the cursor";
    EXPECT_EQ(raw.palette, host::dac_to_rgb8(palette));
    ASSERT_TRUE(host::read_png(shots[0].string(), big));
    EXPECT_EQ(big.width, 1600);
    EXPECT_EQ(big.height, 1200);
    EXPECT_EQ(big.pixels, host::enlarge_image(raw, 1600, 1200).pixels);
    std::filesystem::remove_all(work);
}

}  // namespace
