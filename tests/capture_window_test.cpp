// The real program in a real window under Xvfb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/png.h"

namespace {

// The shell's own lookup does the work, and its exit status 0 means the program was found. The
// name goes into the command unquoted, so it must be a plain word.
bool on_path(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty string, not an exception, so an absent log shows up
// as a failed expectation in the test.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real program in a real window under Xvfb: F12, then Escape.
TEST(CaptureWindow, F12WritesBothScreenshotsAndSaysSo) {
    for (const char* tool : {"Xvfb", "xdotool", "xdpyinfo"})
        if (!on_path(tool)) GTEST_SKIP() << tool << " not found on PATH (Debian: xvfb, xdotool, x11-utils)";
    // This link leads to the running test binary, so the program is looked for beside it whatever
    // the current directory is.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path program = self.parent_path() / "fixedpoint";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "build the fixedpoint program next to unit_tests";
    // The process id keeps simultaneous runs in separate folders; clearing first removes what an
    // earlier process with the same id left behind.
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("fixedpoint_f12_" + std::to_string(::getpid()));
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    // Exit codes 9, 8 and 7 tell apart a failed cd, a window that was not found and a show that
    // never got going. Otherwise the closing wait hands on the program's own exit status. F12 is
    // sent only after a "presented" line whose third field is above 596591.
    const std::string script =
        "cd '" + work.string() + "' || exit 9\n"
        ". '" FIXEDPOINT_SOURCE_DIR "/tests/window/xvfb.sh'\n"
        "start_xvfb 1024x768\n"
        "trap 'kill $xvfb_pid 2>/dev/null' EXIT\n"
        "export SDL_AUDIODRIVER=dummy\n"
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
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before bash reads it.
    std::ofstream(work / "run.sh") << script;
    const int status = std::system(("bash '" + (work / "run.sh").string() + "'").c_str());
    const std::string err = slurp(work / "err.txt");
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(slurp(work / "out.txt").find("QUILLOR"), std::string::npos) << "Escape ends the show with the credits";

    std::vector<std::string> shots;
    const std::filesystem::path folder = work / "Pictures" / "fixedpoint";
    // Iterating over a missing folder would throw; with this check the list stays empty and the
    // count below fails with the program's stderr attached.
    if (std::filesystem::is_directory(folder))
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().rfind("fixedpoint-", 0) == 0) shots.push_back(e.path().string());
    std::sort(shots.begin(), shots.end());
    // The lines below index both entries, so a wrong count has to stop the test here. Stopping
    // early also leaves the work folder on disk.
    ASSERT_EQ(shots.size(), 2u) << err;
    EXPECT_NE(err.find("screenshot at "), std::string::npos) << err;
    // The message gives the whole path.
    EXPECT_NE(err.find(" " + shots[0]), std::string::npos) << err;
    EXPECT_NE(err.find(" " + shots[1]), std::string::npos) << err;
    // "fixedpoint-0001.234s-1600x1200.png" sorts before "fixedpoint-0001.234s.png".
    host::IndexedImage big, raw;
    int ax = 0, ay = 0;
    // The small picture is read first because the large one is checked against it: 320 x 5 = 1600
    // and 200 x 6 = 1200.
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

}  // namespace
