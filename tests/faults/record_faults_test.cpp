// The recording program as a user meets it when things go wrong: a disk that fills up, signals
// in the middle of a recording. Each case runs the real program and looks at what it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/png.h"
#include "host/video.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

std::string program() { return (fs::read_symlink("/proc/self/exe").parent_path() / "fixedpoint").string(); }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += n + " ";
    return s;
}

bool on_path(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// The program, started with its standard error in a file and nothing else around it.
pid_t start(const std::vector<std::string>& args, const std::string& err_file, std::size_t file_size_limit = 0) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (std::FILE* e = std::fopen(err_file.c_str(), "w")) dup2(fileno(e), 2);
    if (std::FILE* n = std::fopen("/dev/null", "w")) dup2(fileno(n), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (file_size_limit) {
        // A write past the limit then fails with EFBIG instead of killing the program.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    const std::string self = program();
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
}

std::size_t frame_count(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) n += e.path().filename().string().rfind("frame_", 0) == 0;
    return n;
}

// ---- existing targets ----

int run_to_end(const std::vector<std::string>& args, const std::string& err_file) {
    const pid_t pid = start(args, err_file);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Nothing that exists is replaced without --overwrite: the program stops with status 2 before
// it writes anything. With it, a file is replaced whole, and a frames directory loses its old
// frame_*.png files (and only those) first.
TEST(RecordFaults, ExistingTargetsAreKeptUnlessOverwriteIsGiven) {
    enum Setup { None, File, FramesDir, OtherFilesDir, EmptyDir };
    struct Case {
        const char* what;
        const char* target;
        Setup setup;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"a file, even with nothing to record", "precious.wav", File, {"--from", "300"}, 2,
         "precious.wav exists (--overwrite replaces it)"},
        {"a file", "precious.wav", File, {"--from", "2", "--to", "2.5"}, 2, "exists (--overwrite replaces it)"},
        {"a video file", "clip.mp4", File, {"--from", "2", "--to", "2.5", "--scale", "1"}, 2, "clip.mp4 exists"},
        {"a directory of frames", "shots", FramesDir, {"--from", "2", "--to", "2.1"}, 2,
         "shots is not empty (--overwrite replaces the frame_*.png files in it)"},
        {"a directory with other files", "shots", OtherFilesDir, {"--from", "2", "--to", "2.1"}, 2, "is not empty"},
        {"a directory where a file goes", "song.wav", EmptyDir, {"--to", "2.5", "--overwrite"}, 2, "song.wav is a directory"},
        {"a file where frames go", "shots", File, {"--to", "2.1", "--overwrite"}, 2, "shots exists and is not a directory"},
        {"nothing there, nothing recorded", "song.wav", None, {"--from", "300"}, 1, "nothing recorded"},
        {"an empty directory takes frames", "shots", EmptyDir, {"--from", "2", "--to", "2.1"}, 0, "recorded"},
        {"--overwrite replaces a file", "precious.wav", File, {"--from", "2", "--to", "2.5", "--overwrite"}, 0, "recorded"},
        {"--overwrite replaces the frames", "shots", OtherFilesDir, {"--from", "2", "--to", "2.1", "--overwrite"}, 0,
         "recorded"},
    };
    ScratchDir logs("existing_log");
    const std::string err_file = logs.file("err.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("existing");
        const fs::path target = dir.path() / c.target;
        const std::string old_content = "someone's own";
        if (c.setup == File) std::ofstream(target) << old_content;
        if (c.setup == FramesDir || c.setup == OtherFilesDir || c.setup == EmptyDir) fs::create_directories(target);
        // An old frame outside the span, which a new recording would not replace.
        if (c.setup == FramesDir || c.setup == OtherFilesDir) std::ofstream(target / "frame_099999.png") << old_content;
        if (c.setup == OtherFilesDir) std::ofstream(target / "notes.txt") << old_content;
        const std::vector<std::string> before = entries(dir.path());

        std::vector<std::string> args = {"--record", target.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const int status = run_to_end(args, err_file);
        const std::string err = slurp(err_file);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        if (c.status != 0) {
            // Untouched: nothing new beside it, nothing changed in it.
            EXPECT_EQ(entries(dir.path()), before);
            if (c.setup == File) {
                EXPECT_EQ(slurp(target), old_content);
            }
            if (c.setup == FramesDir || c.setup == OtherFilesDir) {
                EXPECT_EQ(slurp(target / "frame_099999.png"), old_content);
            }
            continue;
        }
        if (c.setup == File) {
            EXPECT_NE(slurp(target), old_content) << "replaced";
        }
        if (c.setup == OtherFilesDir) {
            EXPECT_FALSE(fs::exists(target / "frame_099999.png")) << "old frames are removed first";
            EXPECT_EQ(slurp(target / "notes.txt"), old_content) << "other files stay";
        }
        if (c.setup == EmptyDir || c.setup == OtherFilesDir) {
            EXPECT_GT(frame_count(target), 5u);
        }
    }
}

// ---- a full disk ----

// What a run on a small disk left: the disk is a tmpfs of its own size in a mount namespace of
// the test's own where one can be made, and otherwise a plain directory with the size as a
// limit on any one file (RLIMIT_FSIZE), which fails writes with EFBIG instead of ENOSPC.
struct DiskRun {
    int status = -1;
    std::string err;
    std::vector<std::string> left;  // what the disk holds afterwards
    bool tmpfs = false;
};

DiskRun run_on_small_disk(const ScratchDir& scratch, std::size_t tmpfs_bytes, std::size_t file_limit,
                          const std::string& target, std::vector<std::string> args) {
    DiskRun r;
    const fs::path disk = scratch.path() / "disk";
    fs::remove_all(disk);
    fs::create_directories(disk);
    const std::string err = scratch.file("err.txt"), status = scratch.file("status.txt"), list = scratch.file("list.txt");
    fs::remove(status);
    std::string command = "'" + program() + "' --record '" + (disk / target).string() + "'";
    for (const std::string& a : args) command += " " + a;
    {
        std::ofstream script(scratch.file("disk.sh"));
        script << "mount -t tmpfs -o size=" << tmpfs_bytes << " fixedpoint-test '" << disk.string() << "' || exit 99\n"
               << "env -u DISPLAY -u WAYLAND_DISPLAY " << command << " >/dev/null 2>'" << err << "'\n"
               << "echo $? >'" << status << "'\n"
               << "ls -A '" << disk.string() << "' >'" << list << "'\n";
    }
    if (on_path("unshare") &&
        std::system(("unshare -rm sh '" + scratch.file("disk.sh") + "' >/dev/null 2>&1").c_str()) == 0 &&
        fs::exists(status)) {
        r.tmpfs = true;
        r.status = std::atoi(slurp(status).c_str());
        r.err = slurp(err);
        const std::string names = slurp(list);
        for (std::size_t at = 0; at < names.size();) {
            const std::size_t end = names.find('\n', at);
            r.left.push_back(names.substr(at, end - at));
            at = end == std::string::npos ? names.size() : end + 1;
        }
        return r;
    }
    args.insert(args.begin(), {"--record", (disk / target).string()});
    const pid_t pid = start(args, err, file_limit);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = slurp(err);
    r.left = entries(disk);
    return r;
}

// A recording that runs out of room stops at once, says why, and leaves no file behind: no
// WAV whose header says 0 s, no video without its index, no empty PNG.
TEST(RecordFaults, AFullDiskStopsTheRecordingAndLeavesNothing) {
    ScratchDir scratch("full_disk");
    // A short video of the show written to an ample disk first: its size, and its index's, tell
    // how small a disk takes the data but not the index that goes in front at the end.
    std::size_t index_fits = 0, whole_file = 0;
    if (host::video_recording_available()) {
        const std::string reference = scratch.file("reference.mp4");
        const pid_t pid = start({"--record", reference, "--scale", "1", "--from", "10", "--to", "30"}, scratch.file("e"));
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << slurp(scratch.file("e"));
        const std::string data = slurp(reference);
        whole_file = data.size();
        // The index ("moov") follows the 32-byte "ftyp" box.
        const std::size_t index = (static_cast<unsigned char>(data[32]) << 24 | static_cast<unsigned char>(data[33]) << 16 |
                                   static_cast<unsigned char>(data[34]) << 8 | static_cast<unsigned char>(data[35]));
        ASSERT_EQ(data.substr(36, 4), "moov");
        ASSERT_GT(index, 3 * 4096u) << "the disk's pages must fall between the data and the whole file";
        index_fits = (whole_file - index / 2) / 4096 * 4096;
    }
    struct Case {
        const char* what;
        const char* target;
        std::vector<std::string> args;
        std::size_t tmpfs_bytes, file_limit;
        bool needs_video;
    };
    const Case cases[] = {
        {"the song, full after a second", "song.wav", {}, 256 * 1024, 256 * 1024, false},
        {"a video, full while it is written", "show.mp4", {"--scale", "1"}, 512 * 1024, 512 * 1024, true},
        {"a video, full only when its index goes in front", "show.mp4",
         {"--scale", "1", "--from", "10", "--to", "30"}, index_fits, index_fits, true},
        {"a Matroska video", "show.mkv", {"--scale", "1"}, 512 * 1024, 512 * 1024, true},
        {"PNG frames, full after some", "frames", {}, 256 * 1024, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_video && !host::video_recording_available()) continue;
        const DiskRun r = run_on_small_disk(scratch, c.tmpfs_bytes, c.file_limit, c.target, c.args);
        const char* reason = r.tmpfs ? "No space left on device" : "File too large";
        std::printf("%s: %s on %s, exit %d\n", c.what, reason,
                    r.tmpfs ? "a small tmpfs" : "a file size limit (no tmpfs could be mounted)", r.status);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        const bool says_so = r.err.find("; nothing is left at ") != std::string::npos ||
                             r.err.find("; no frames are left in ") != std::string::npos;
        EXPECT_TRUE(says_so) << r.err;
        EXPECT_TRUE(r.left.empty()) << "left behind: " << joined(r.left);
    }
}

// ---- signals ----

struct Recording {
    pid_t pid = -1;
    int status = 0;
    std::string err;
};

std::uintmax_t bytes_written(const fs::path& dir, const fs::path& except) {
    std::uintmax_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file(ec) && e.path() != except) n += e.file_size(ec);
    return n;
}

std::size_t frame_files(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        n += e.path().extension() == ".png";
    return n;
}

// Starts a recording into `dir`, waits until it is well under way, then stops it (SIGSTOP),
// sends `signals` in turn, and lets it go on.
Recording interrupt(const fs::path& dir, const std::string& target, const std::vector<std::string>& extra,
                    const std::vector<int>& signals, const std::string& err_file) {
    Recording r;
    std::vector<std::string> args = {"--record", (dir / target).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    r.pid = start(args, err_file);
    const bool frames = fs::path(target).extension().empty();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool under_way = false;
    while (!under_way && std::chrono::steady_clock::now() < give_up) {
        under_way = frames ? frame_files(dir / target) >= 300 : bytes_written(dir, err_file) >= 4'000'000;
        if (!under_way) std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (waitpid(r.pid, &r.status, WNOHANG) == r.pid) {
            r.pid = -1;
            break;
        }
    }
    if (r.pid > 0 && under_way) {
        kill(r.pid, SIGSTOP);
        for (int sig : signals) kill(r.pid, sig);
        kill(r.pid, SIGCONT);
    } else if (r.pid > 0) {
        kill(r.pid, SIGKILL);
    }
    if (r.pid > 0) waitpid(r.pid, &r.status, 0);
    r.err = slurp(err_file);
    if (!under_way) r.status = -1;
    return r;
}

std::uint32_t le32(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
           static_cast<unsigned char>(s[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// Ctrl+C and SIGTERM stop a recording with its file complete and the status shells expect
// (130, 143); a second signal, or one that ends the program (SIGHUP when the terminal goes),
// leaves no file and no temporary file behind.
TEST(RecordFaults, SignalsMidRecordingLeaveACompleteFileOrNone) {
    struct Case {
        const char* what;
        const char* target;
        std::vector<std::string> args;
        std::vector<int> signals;
        int exit_status;   // or -1: ended by the last of the signals to be handled
        bool kept;         // the target is there, complete
    };
    const Case cases[] = {
        {"Ctrl+C, the song", "song.wav", {}, {SIGINT}, 130, true},
        {"SIGTERM, the song", "song.wav", {}, {SIGTERM}, 143, true},
        {"Ctrl+C, a video", "show.mp4", {"--scale", "1"}, {SIGINT}, 130, true},
        {"SIGTERM, PNG frames", "frames", {}, {SIGTERM}, 143, true},
        {"a second signal, the song", "song.wav", {}, {SIGINT, SIGTERM}, -1, false},
        {"a second signal, a video", "show.mp4", {"--scale", "1"}, {SIGINT, SIGTERM}, -1, false},
        {"SIGHUP, the song", "song.wav", {}, {SIGHUP}, -1, false},
        {"SIGHUP, a video", "show.mp4", {"--scale", "1"}, {SIGHUP}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool video = fs::path(c.target).extension() == ".mp4";
        if (video && !host::video_recording_available()) continue;
        ScratchDir dir("signal");
        const Recording r = interrupt(dir.path(), c.target, c.args, c.signals, dir.file("err.txt"));
        if (r.status == -1) {
            ADD_FAILURE() << "the recording ended before it was well under way: " << r.err;
            continue;
        }
        if (c.exit_status >= 0) {
            EXPECT_TRUE(WIFEXITED(r.status)) << r.err;
            EXPECT_EQ(WEXITSTATUS(r.status), c.exit_status) << r.err;
            EXPECT_NE(r.err.find("interrupted; "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(" and is complete"), std::string::npos) << r.err;
        } else {
            // Two signals pending at once are handled in an order of the kernel's choosing.
            EXPECT_TRUE(WIFSIGNALED(r.status)) << r.err;
            EXPECT_NE(std::find(c.signals.begin(), c.signals.end(), WTERMSIG(r.status)), c.signals.end())
                << "ended by signal " << WTERMSIG(r.status);
        }
        const fs::path target = dir.path() / c.target;
        std::vector<std::string> left = entries(dir.path());
        left.erase(std::remove(left.begin(), left.end(), "err.txt"), left.end());
        for (const std::string& name : left) EXPECT_NE(fs::path(name).extension(), ".part") << "left behind: " << name;
        if (!c.kept) {
            EXPECT_TRUE(left.empty()) << "left behind: " << joined(left);
            continue;
        }
        if (!fs::exists(target)) {
            ADD_FAILURE() << "no " << c.target;
            continue;
        }
        if (fs::path(c.target).extension() == ".wav") {
            const std::string wav = slurp(target);
            ASSERT_GT(wav.size(), 44u + 44100u * 4u) << "more than a second of the song";
            EXPECT_EQ(le32(wav, 4), wav.size() - 8);
            EXPECT_EQ(le32(wav, 40), wav.size() - 44) << "the header tells the whole length";
        } else if (video) {
            if (!on_path("ffprobe")) continue;
            std::string out;
            std::unique_ptr<FILE, int (*)(FILE*)> p(
                popen(("ffmpeg -v error -i '" + target.string() + "' -f null - 2>&1").c_str(), "r"), pclose);
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
            EXPECT_EQ(out, "") << "the video decodes to its end";
        } else {
            std::size_t frames = 0;
            for (const auto& e : fs::directory_iterator(target)) {
                host::IndexedImage image;
                EXPECT_TRUE(host::read_png(e.path().string(), image)) << e.path();
                ++frames;
            }
            EXPECT_GE(frames, 300u);
        }
    }
}

}  // namespace
