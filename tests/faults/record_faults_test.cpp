// The recording program as a user meets it when things go wrong: a disk that fills up, signals
// in the middle of a recording. Each case runs the real program and looks at what it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
#include "host/record/video.h"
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

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The last line the program wrote on standard error.
std::string last_line(const std::string& err) {
    const std::size_t end = err.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const std::size_t start = err.rfind('\n', end);
    return err.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// Every file under `dir` with its content, and every directory, but `except`.
std::string tree(const fs::path& dir, const fs::path& except) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() == except) continue;
        const std::string name = fs::relative(it->path(), dir).string();
        lines.push_back(it->is_directory() ? name + "/" : name + ": " + slurp(it->path()));
    }
    std::sort(lines.begin(), lines.end());
    return joined(lines);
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
// frame_*.png files (and only those). What is neither a regular file nor a directory, and a
// link to a file, is never written through or replaced.
TEST(RecordFaults, ExistingTargetsAreKeptUnlessOverwriteIsGiven) {
    enum Setup { None, File, FramesDir, OtherFilesDir, EmptyDir, Fifo, Socket, LinkToNothing, LinkToFile, LinkToFrames };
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
        {"a named pipe, even with --overwrite", "fifo.wav", Fifo, {"--to", "0.5", "--overwrite"}, 2,
         "fifo.wav is a named pipe (--record writes only regular files and directories)"},
        {"a named pipe where frames go", "fifo", Fifo, {"--to", "0.5", "--overwrite"}, 2, "fifo is a named pipe"},
        {"a socket, even with --overwrite", "socket.mp4", Socket, {"--to", "0.5", "--overwrite"}, 2,
         "socket.mp4 is a socket"},
        {"a device, even with --overwrite", "/dev/null", None, {"--to", "0.5", "--overwrite"}, 2, "/dev/null is a device"},
        {"a link to nothing", "dangling.wav", LinkToNothing, {"--to", "0.5"}, 2,
         "dangling.wav is a symbolic link (--record writes no file through one or over one)"},
        {"a link to nothing, with --overwrite", "dangling.wav", LinkToNothing, {"--to", "0.5", "--overwrite"}, 2,
         "dangling.wav is a symbolic link (--record writes no file through one or over one)"},
        {"a link to a file, with --overwrite", "linked.wav", LinkToFile, {"--to", "0.5", "--overwrite"}, 2,
         "linked.wav is a symbolic link"},
        {"a link to nothing where frames go", "dangling", LinkToNothing, {"--to", "0.5"}, 2,
         "dangling is a symbolic link, and not to a directory"},
        {"nothing there, nothing recorded", "song.wav", None, {"--from", "300"}, 1, "nothing recorded"},
        {"an empty directory takes frames", "shots", EmptyDir, {"--from", "2", "--to", "2.1"}, 0, "recorded"},
        {"--overwrite replaces a file", "precious.wav", File, {"--from", "2", "--to", "2.5", "--overwrite"}, 0, "recorded"},
        {"--overwrite replaces the frames", "shots", OtherFilesDir, {"--from", "2", "--to", "2.1", "--overwrite"}, 0,
         "recorded"},
        {"a link to a directory takes frames", "linked", LinkToFrames, {"--from", "2", "--to", "2.1", "--overwrite"}, 0,
         "recorded"},
    };
    ScratchDir logs("existing_log");
    const std::string err_file = logs.file("err.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("existing");
        const fs::path target = dir.path() / c.target;
        // Where the frames of a link to a directory go.
        const fs::path frames = c.setup == LinkToFrames ? dir.path() / "real" : target;
        const std::string old_content = "someone's own";
        if (c.setup == File) std::ofstream(target) << old_content;
        if (c.setup == FramesDir || c.setup == OtherFilesDir || c.setup == EmptyDir || c.setup == LinkToFrames)
            fs::create_directories(frames);
        // An old frame outside the span, which a new recording would not replace.
        if (c.setup == FramesDir || c.setup == OtherFilesDir || c.setup == LinkToFrames)
            std::ofstream(frames / "frame_099999.png") << old_content;
        if (c.setup == OtherFilesDir) std::ofstream(target / "notes.txt") << old_content;
        if (c.setup == Fifo) {
            ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
        }
        int socket_fd = -1;
        if (c.setup == Socket) {
            socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", target.c_str());
            ASSERT_EQ(bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        }
        if (c.setup == LinkToNothing) fs::create_symlink(dir.path() / "nowhere", target);
        if (c.setup == LinkToFile) {
            std::ofstream(dir.path() / "real.wav") << old_content;
            fs::create_symlink(dir.path() / "real.wav", target);
        }
        if (c.setup == LinkToFrames) fs::create_directory_symlink(frames, target);
        const std::vector<std::string> before = entries(dir.path());

        std::vector<std::string> args = {"--record", target.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const int status = run_to_end(args, err_file);
        if (socket_fd >= 0) close(socket_fd);
        const std::string err = slurp(err_file);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        if (c.status != 0) {
            // Untouched: nothing new beside it, nothing changed in it.
            EXPECT_EQ(entries(dir.path()), before);
            if (c.setup == File) {
                EXPECT_EQ(slurp(target), old_content);
            }
            if (c.setup == LinkToFile) {
                EXPECT_TRUE(fs::is_symlink(target));
                EXPECT_EQ(slurp(dir.path() / "real.wav"), old_content);
            }
            if (c.setup == Fifo || c.setup == Socket) {
                EXPECT_FALSE(fs::is_regular_file(target)) << "not replaced by a file";
            }
            if (c.setup == FramesDir || c.setup == OtherFilesDir) {
                EXPECT_EQ(slurp(target / "frame_099999.png"), old_content);
            }
            continue;
        }
        if (c.setup == File) {
            EXPECT_NE(slurp(target), old_content) << "replaced";
        }
        if (c.setup == OtherFilesDir || c.setup == LinkToFrames) {
            EXPECT_FALSE(fs::exists(frames / "frame_099999.png")) << "the old frames are gone";
        }
        if (c.setup == OtherFilesDir) {
            EXPECT_EQ(slurp(target / "notes.txt"), old_content) << "other files stay";
        }
        if (c.setup == LinkToFrames) {
            EXPECT_TRUE(fs::is_symlink(target)) << "the link stays";
        }
        if (c.setup == EmptyDir || c.setup == OtherFilesDir || c.setup == LinkToFrames) {
            EXPECT_GT(frame_count(frames), 5u);
            for (const std::string& name : entries(frames))
                EXPECT_TRUE(name.rfind("frame_", 0) == 0 || name == "notes.txt") << "left behind: " << name;
        }
    }
}

// A span that holds nothing to record (no refresh of the screen, no sample of the song, or
// none at all) records nothing: status 1 and a line that starts "nothing recorded: " and says
// why and what is left, and the disk as it was. --to follows the same rule with --from or
// without it.
TEST(RecordFaults, SpansThatHoldNothingRecordNothing) {
    enum Old { Nothing, OldSong, OldFrames };
    struct Case {
        const char* what;
        const char* target;
        std::vector<std::string> args;
        Old old;
        int status;
        const char* says;  // the last line, from its start
    };
    const Case cases[] = {
        {"--to 0", "song.wav", {"--to", "0"}, Nothing, 2, "fixedpoint: --to must be later than --from"},
        {"--from 0 --to 0", "song.wav", {"--from", "0", "--to", "0"}, Nothing, 2,
         "fixedpoint: --to must be later than --from"},
        {"a span shorter than a sample", "song.wav", {"--from", "10", "--to", "10.00001"}, Nothing, 1,
         "fixedpoint: nothing recorded: no sample of the song falls between 10 s and 10.00001 s; nothing is left at "},
        {"a span shorter than the clock's tick", "song.wav", {"--from", "100", "--to", "100.0000000001"}, Nothing, 1,
         "fixedpoint: nothing recorded: no sample of the song falls between 100 s and 100.0000000001 s; nothing is left at "},
        {"a span between two refreshes", "frames", {"--from", "10.5", "--to", "10.514"}, Nothing, 1,
         "fixedpoint: nothing recorded: no refresh of the screen falls between 10.5 s and 10.514 s; nothing is left at "},
        {"after the show's end", "song.wav", {"--from", "300"}, Nothing, 1,
         "fixedpoint: nothing recorded: the show ended at 228.6 s, before --from 300 s; nothing is left at "},
        {"over an old song", "song.wav", {"--from", "10", "--to", "10.00001", "--overwrite"}, OldSong, 1,
         "fixedpoint: nothing recorded: no sample of the song falls between 10 s and 10.00001 s; the old "},
        {"over old frames", "frames", {"--from", "10.5", "--to", "10.514", "--overwrite"}, OldFrames, 1,
         "fixedpoint: nothing recorded: no refresh of the screen falls between 10.5 s and 10.514 s; the 2 old frames in "},
    };
    ScratchDir logs("nothing_log");
    const std::string err_file = logs.file("err.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("nothing");
        const fs::path target = dir.path() / c.target;
        if (c.old == OldSong) std::ofstream(target) << "an older song";
        if (c.old == OldFrames) {
            fs::create_directories(target);
            std::ofstream(target / "frame_000736.png") << "an old frame";
            std::ofstream(target / "frame_099999.png") << "another";
        }
        const std::string before = tree(dir.path(), "");
        std::vector<std::string> args = {"--record", target.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const int status = run_to_end(args, err_file);
        const std::string err = slurp(err_file);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_EQ(last_line(err).rfind(c.says, 0), 0u) << err;
        EXPECT_EQ(count_of(err, "fixedpoint: "), 1u) << err;
        EXPECT_EQ(tree(dir.path(), ""), before) << "left as it was";
    }
}

// ---- a full disk ----

// What a run on a small disk left: the disk is a tmpfs of its own size in a mount namespace of
// the test's own where one can be made, and otherwise a plain directory with the size as a
// limit on any one file (RLIMIT_FSIZE), which fails writes with EFBIG instead of ENOSPC.
struct DiskRun {
    int status = -1;
    std::string err;
    // Every directory on the disk, and every file with its checksum and size: before the run
    // (after `setup`) and after it.
    std::string before, after;
    bool tmpfs = false;
};

std::string sh_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// `setup`: shell commands that put things on the disk ($DISK) before the run. `midway`: shell
// commands run once the recording has written a hundred frames, while it goes on; only a tmpfs
// can take them (the run is then skipped elsewhere: `status` stays -1).
DiskRun run_on_small_disk(const ScratchDir& scratch, std::size_t tmpfs_bytes, std::size_t file_limit,
                          const std::string& target, std::vector<std::string> args, const std::string& setup = "",
                          const std::string& midway = "") {
    DiskRun r;
    const fs::path disk = scratch.path() / "disk";
    fs::remove_all(disk);
    fs::create_directories(disk);
    const std::string err = scratch.file("err.txt"), status = scratch.file("status.txt");
    const std::string before = scratch.file("before.txt"), after = scratch.file("after.txt");
    fs::remove(status);
    std::string command = sh_quote(program()) + " --record " + sh_quote((disk / target).string());
    for (const std::string& a : args) command += " " + sh_quote(a);
    const std::string listing =
        "listing() { (cd \"$DISK\" && find . -mindepth 1 -type d | sort && find . -type f -exec cksum {} + | sort -k3); }\n";
    {
        std::ofstream script(scratch.file("disk.sh"));
        script << "DISK=" << sh_quote(disk.string()) << "\n"
               << "mount -t tmpfs -o size=" << tmpfs_bytes << " fixedpoint-test \"$DISK\" || exit 99\n"
               << listing << setup << "\nlisting >" << sh_quote(before) << "\n"
               << "env -u DISPLAY -u WAYLAND_DISPLAY " << command << " >/dev/null 2>" << sh_quote(err) << " &\n"
               << "pid=$!\n";
        if (!midway.empty())
            script << "while kill -0 $pid 2>/dev/null && [ $(find \"$DISK\" -name 'frame_*.png' | wc -l) -lt 100 ]; do sleep 0.01; done\n"
                   << midway << "\n";
        script << "wait $pid\necho $? >" << sh_quote(status) << "\nlisting >" << sh_quote(after) << "\n";
    }
    if (on_path("unshare") &&
        std::system(("unshare -rm sh '" + scratch.file("disk.sh") + "' >/dev/null 2>&1").c_str()) == 0 &&
        fs::exists(status)) {
        r.tmpfs = true;
        r.status = std::atoi(slurp(status).c_str());
        r.err = slurp(err);
        r.before = slurp(before);
        r.after = slurp(after);
        return r;
    }
    if (!midway.empty()) return r;
    {
        std::ofstream script(scratch.file("list.sh"));
        script << "DISK=" << sh_quote(disk.string()) << "\n" << listing << "[ \"$1\" = setup ] && { " << setup << "\n:; }\nlisting\n";
    }
    auto list = [&](const char* what) {
        std::string out;
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("sh '" + scratch.file("list.sh") + "' " + what).c_str(), "r"), pclose);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
        return out;
    };
    r.before = list("setup");
    args.insert(args.begin(), {"--record", (disk / target).string()});
    const pid_t pid = start(args, err, file_limit);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = slurp(err);
    r.after = list("");
    return r;
}

// A recording that runs out of room stops at once, says why and what is left, and leaves the
// disk as it found it: no WAV whose header says 0 s, no video without its index, no empty PNG;
// with --overwrite, the old file, or the old frames, as they were.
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
    const std::string old_file = "printf 'an older recording' >\"$DISK\"/keep.";
    const std::string old_frames =
        "mkdir \"$DISK\"/frames && for n in 000700 000701 099999; do printf \"old $n\" >\"$DISK\"/frames/frame_$n.png; done"
        " && printf 'notes' >\"$DISK\"/frames/notes.txt";
    struct Case {
        const char* what;
        const char* target;
        std::vector<std::string> args;
        std::size_t tmpfs_bytes, file_limit;
        bool needs_video;
        std::string setup;  // what is on the disk first
        const char* says;   // what is left, as the message ends
    };
    const Case cases[] = {
        {"the song, full after a second", "song.wav", {}, 256 * 1024, 256 * 1024, false, "", "; nothing is left at "},
        {"a video, full while it is written", "show.mp4", {"--scale", "1"}, 512 * 1024, 512 * 1024, true, "",
         "; nothing is left at "},
        {"a video, full only when its index goes in front", "show.mp4",
         {"--scale", "1", "--from", "10", "--to", "30"}, index_fits, index_fits, true, "", "; nothing is left at "},
        {"a Matroska video", "show.mkv", {"--scale", "1"}, 512 * 1024, 512 * 1024, true, "", "; nothing is left at "},
        {"PNG frames, full after some", "frames", {}, 256 * 1024, 2000, false, "", "; nothing is left at "},
        {"over an old song", "keep.wav", {"--overwrite"}, 256 * 1024, 256 * 1024, false, old_file + "wav",
         "keep.wav is kept as it was"},
        {"over an old video", "keep.mp4", {"--scale", "1", "--overwrite"}, 512 * 1024, 512 * 1024, true,
         old_file + "mp4", "keep.mp4 is kept as it was"},
        {"over old frames", "frames", {"--overwrite"}, 256 * 1024, 2000, false, old_frames,
         "; the 3 old frames in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_video && !host::video_recording_available()) continue;
        const DiskRun r = run_on_small_disk(scratch, c.tmpfs_bytes, c.file_limit, c.target, c.args, c.setup);
        const char* reason = r.tmpfs ? "No space left on device" : "File too large";
        std::printf("%s: %s on %s, exit %d\n", c.what, reason,
                    r.tmpfs ? "a small tmpfs" : "a file size limit (no tmpfs could be mounted)", r.status);
        EXPECT_EQ(r.status, 1);
        const std::string said = last_line(r.err);
        EXPECT_EQ(said.rfind("fixedpoint: ", 0), 0u) << r.err;
        EXPECT_NE(said.find(reason), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("nothing is left") == std::string::npos, !c.setup.empty()) << said;
        EXPECT_EQ(r.after, r.before) << "the disk is as it was";
    }
}

// A frames directory that can no longer be written midway (here its disk turns read-only)
// keeps what could not be removed, and the message counts it as it is.
TEST(RecordFaults, FramesThatCannotBeRemovedAreCounted) {
    ScratchDir scratch("read_only");
    const std::string remount = "until mount -o remount,ro \"$DISK\" 2>/dev/null; do :; done";
    const DiskRun r = run_on_small_disk(scratch, 64 << 20, 0, "frames", {}, "", remount);
    if (r.status == -1) GTEST_SKIP() << "no tmpfs of the test's own could be mounted";
    EXPECT_EQ(r.status, 1);
    const std::string said = last_line(r.err);
    EXPECT_NE(said.find("Read-only file system"), std::string::npos) << said;
    // Files on the disk after the run: lines with a checksum, a size and a path.
    std::size_t in_frames = 0, elsewhere = 0;
    for (std::size_t at = 0; at < r.after.size();) {
        const std::size_t end = r.after.find('\n', at);
        const std::string line = r.after.substr(at, end - at);
        at = end == std::string::npos ? r.after.size() : end + 1;
        const std::size_t path = line.find("./");
        if (line.empty() || line[0] == '.' || path == std::string::npos) continue;  // a directory
        const std::string file = line.substr(path + 2);
        if (file.rfind("frames/frame_", 0) == 0) ++in_frames;
        else ++elsewhere;
    }
    ASSERT_GT(elsewhere, 0u) << "the run should have been caught with frames written";
    EXPECT_NE(said.find(in_frames == 0 ? std::string("no frames are left in ")
                                       : std::to_string(in_frames) + " frames are left in "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("; " + std::to_string(elsewhere) + " files that could not be removed are left in "),
              std::string::npos)
        << said << "\n" << r.after;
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

// PNGs in a frames directory, and in the one inside it where a recording writes them first.
std::size_t frame_files(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        n += it->path().extension() == ".png";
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
// leaves no file and no temporary file behind, and an old file or old frames as they were, and
// says so in one line.
TEST(RecordFaults, SignalsMidRecordingLeaveACompleteFileOrNone) {
    enum Old { Nothing, OldSong, OldFrames };
    struct Case {
        const char* what;
        const char* target;
        std::vector<std::string> args;
        std::vector<int> signals;
        int exit_status;   // or -1: ended by the last of the signals to be handled
        bool kept;         // the target is there, complete
        Old old;           // what was there first (with --overwrite)
        const char* says;  // in the last line
    };
    const Case cases[] = {
        {"Ctrl+C, the song", "song.wav", {}, {SIGINT}, 130, true, Nothing, " and is complete"},
        {"SIGTERM, the song", "song.wav", {}, {SIGTERM}, 143, true, Nothing, " and is complete"},
        {"Ctrl+C, a video", "show.mp4", {"--scale", "1"}, {SIGINT}, 130, true, Nothing, " and is complete"},
        {"SIGTERM, PNG frames", "frames", {}, {SIGTERM}, 143, true, Nothing, " and is complete"},
        {"Ctrl+C, over old frames", "frames", {"--overwrite"}, {SIGINT}, 130, true, OldFrames, " and is complete"},
        {"a second signal, the song", "song.wav", {}, {SIGINT, SIGTERM}, -1, false, Nothing,
         "fixedpoint: stopped at once; nothing was kept at "},
        {"a second signal, a video", "show.mp4", {"--scale", "1"}, {SIGINT, SIGTERM}, -1, false, Nothing,
         "fixedpoint: stopped at once; nothing was kept at "},
        {"a second signal, PNG frames", "frames", {}, {SIGINT, SIGTERM}, -1, false, Nothing,
         "fixedpoint: stopped at once; nothing was kept at "},
        {"a second signal, over an old song", "song.wav", {"--overwrite"}, {SIGINT, SIGTERM}, -1, false, OldSong,
         "fixedpoint: stopped at once; nothing new was kept: the old "},
        {"a second signal, over old frames", "frames", {"--overwrite"}, {SIGINT, SIGTERM}, -1, false, OldFrames,
         "fixedpoint: stopped at once; nothing new was kept: the 2 old frames in "},
        {"SIGHUP, the song", "song.wav", {}, {SIGHUP}, -1, false, Nothing, "fixedpoint: ended by a signal; nothing was kept at "},
        {"SIGHUP, a video", "show.mp4", {"--scale", "1"}, {SIGHUP}, -1, false, Nothing,
         "fixedpoint: ended by a signal; nothing was kept at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool video = fs::path(c.target).extension() == ".mp4";
        if (video && !host::video_recording_available()) continue;
        ScratchDir dir("signal");
        const fs::path target = dir.path() / c.target;
        if (c.old == OldSong) std::ofstream(target) << "an older song";
        if (c.old == OldFrames) {
            fs::create_directories(target);
            std::ofstream(target / "frame_000001.png") << "an old frame";
            std::ofstream(target / "frame_099999.png") << "another";
            std::ofstream(target / "notes.txt") << "notes";
        }
        const std::string before = tree(dir.path(), dir.file("err.txt"));
        const Recording r = interrupt(dir.path(), c.target, c.args, c.signals, dir.file("err.txt"));
        if (r.status == -1) {
            ADD_FAILURE() << "the recording ended before it was well under way: " << r.err;
            continue;
        }
        const std::string said = last_line(r.err);
        EXPECT_NE(said.find(c.says), std::string::npos) << r.err;
        if (c.exit_status >= 0) {
            EXPECT_TRUE(WIFEXITED(r.status)) << r.err;
            EXPECT_EQ(WEXITSTATUS(r.status), c.exit_status) << r.err;
            EXPECT_EQ(said.rfind("fixedpoint: interrupted; ", 0), 0u) << r.err;
        } else {
            // Two signals pending at once are handled in an order of the kernel's choosing.
            EXPECT_TRUE(WIFSIGNALED(r.status)) << r.err;
            EXPECT_NE(std::find(c.signals.begin(), c.signals.end(), WTERMSIG(r.status)), c.signals.end())
                << "ended by signal " << WTERMSIG(r.status);
            EXPECT_EQ(count_of(r.err, "fixedpoint: "), 1u) << "one line tells it: " << r.err;
        }
        if (!c.kept) {
            EXPECT_EQ(tree(dir.path(), dir.file("err.txt")), before) << "left as it was";
            continue;
        }
        std::vector<std::string> left = entries(dir.path());
        left.erase(std::remove(left.begin(), left.end(), "err.txt"), left.end());
        for (const std::string& name : left) EXPECT_NE(fs::path(name).extension(), ".part") << "left behind: " << name;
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
                if (c.old == OldFrames && e.path().filename() == "notes.txt") continue;
                host::IndexedImage image;
                EXPECT_TRUE(host::read_png(e.path().string(), image)) << e.path();
                ++frames;
            }
            EXPECT_GE(frames, 300u);
            if (c.old == OldFrames) {
                EXPECT_FALSE(fs::exists(target / "frame_099999.png")) << "the old frames are gone";
                EXPECT_EQ(slurp(target / "notes.txt"), "notes") << "other files stay";
            }
        }
    }
}

}  // namespace
