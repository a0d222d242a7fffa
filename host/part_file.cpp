/*
 * Writes files and groups of files under temporary names and renames them into place. Both classes
 * enter the temporary path in one shared table of slots before it exists on disk, and free the
 * slot only once the path is renamed, removed or given up. remove_part_files() walks that table,
 * so a signal handler needs no access to the objects themselves. The order of calls is create,
 * write, commit; discard undoes whatever was not committed, and the destructors call it.
 */
#include "host/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace host {

namespace {

// The temporary files and directories in progress, where a signal handler can find them
// without locks or allocation: a slot is free, being filled, or names what it holds.
enum SlotState { FREE, FILLING, A_FILE, A_DIR, A_DIR_IN_OURS };
// `path` may be read only while `state` names a file or directory. FILLING means that a thread
// owns the slot but the path may be half copied, so the handler passes it by.
struct Slot {
    std::atomic<int> state{FREE};
    char path[4096];
};
constexpr int SLOTS = 128;
Slot slots[SLOTS];

// The slot's number, -1 for a path too long to hold, -2 when all are taken.
int take_slot(const std::string& path, SlotState what = A_FILE) {
    if (path.size() >= sizeof slots[0].path) return -1;
    for (int i = 0; i < SLOTS; ++i) {
        // Set anew for each slot, because a failed exchange overwrites it with the state it found.
        int expected = FREE;
        if (slots[i].state.compare_exchange_strong(expected, FILLING)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            // Release pairs with the acquire load in remove_part_files(): whoever sees this state
            // also sees the whole path.
            slots[i].state.store(what, std::memory_order_release);
            return i;
        }
    }
    return -2;
}

// Resets the caller's number too, so a second call, or one after a failed take_slot(), does
// nothing.
void free_slot(int& slot) {
    if (slot >= 0) slots[slot].state.store(FREE, std::memory_order_release);
    slot = -1;
}

// Shared by both classes and all threads, so names differ within the process; the process id keeps
// other processes apart.
std::atomic<unsigned> next_number{0};

std::string reason(const std::string& what, const std::string& path, int code) {
    return "cannot " + what + " " + path + ": " + std::strerror(code);
}

// rename() that keeps an existing target. Falls back to link() where the filesystem has no
// RENAME_NOREPLACE.
int rename_keeping(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // link() also refuses an existing name with EEXIST, so callers see the same code either way.
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    return errno;
}

// Removes the files in `path`, then the directory. Writers may still be adding files, so it
// goes over them again until the directory is gone; once it is, nothing more can appear in it.
// Only system calls: safe in a signal handler. Returns how many files could not be removed.
std::size_t remove_flat_dir(const char* path) noexcept {
    // The limit keeps a handler from running forever against a writer that goes on adding files.
    for (int pass = 0; pass < 100; ++pass) {
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? 0 : 1;
        std::size_t stuck = 0;
        alignas(8) char buf[4096];
        for (;;) {
            // The raw system call, because opendir() allocates memory, which a signal handler must
            // not do.
            const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0) break;
            // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
            for (long at = 0; at < n;) {
                // The length sits at 8 + 8 = 16 and the name at 16 + 2 + 1 = 19; the length leads
                // to the next record.
                unsigned short length = 0;
                std::memcpy(&length, buf + at + 16, sizeof length);
                const char* name = buf + at + 19;
                at += length;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) ++stuck;
            }
        }
        ::close(fd);
        if (::rmdir(path) == 0 || errno == ENOENT) return 0;
        // Files that refuse to go would refuse again, so their count is the answer. With none
        // stuck, "not empty" means that a file arrived after the listing, and another pass is
        // worthwhile.
        if (stuck > 0) return stuck;
        if (errno != ENOTEMPTY && errno != EEXIST) return 1;
    }
    return 1;
}

// The directory `path` is in, if it is empty.
void remove_parent_if_empty(const char* path) noexcept {
    char parent[sizeof slots[0].path];
    std::size_t n = std::strlen(path);
    if (n >= sizeof parent) return;
    std::memcpy(parent, path, n + 1);
    while (n > 0 && parent[n - 1] != '/') --n;
    if (n == 0) return;
    // Cuts at the last slash: for "out/a.part" n is 4, and "out" remains. rmdir() itself refuses a
    // directory that still holds something.
    parent[n - 1] = '\0';
    ::rmdir(parent);
}

}  // namespace

PartFile::~PartFile() { discard(); }

std::string PartFile::create(const std::string& target) {
    discard();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Beside the target means on the same filesystem, which rename() needs. For "song.wav" it
        // may be "song.wav.4711-0.part".
        const std::string temp = target + "." + std::to_string(getpid()) + "-" +
                                 std::to_string(next_number.fetch_add(1)) + ".part";
        // Registered before it exists, so that no moment has a file a signal would miss.
        slot_ = take_slot(temp);
        if (slot_ == -2) return "cannot write " + target + ": too many files being written at once";
        if (slot_ < 0) return reason("write", target, ENAMETOOLONG);
        // O_EXCL refuses a name already in use instead of writing into that file; the loop then
        // tries the next number.
        fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            // Set only after success: a non-empty temp_ means there is a temporary file for this
            // object to rename or remove.
            target_ = target;
            temp_ = temp;
            return {};
        }
        const int code = errno;
        free_slot(slot_);
        if (code != EEXIST) return reason("write", target, code);
    }
    return reason("write", target, EEXIST);
}

std::string PartFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // One call may take only part of the data, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return reason("write", target_, errno);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

std::string PartFile::write_at(const void* data, std::size_t size, std::size_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite() leaves the file position alone, so a later write() continues where the previous
        // one ended.
        const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return reason("write", target_, errno);
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::size_t>(n);
    }
    return {};
}

std::string PartFile::close() {
    if (fd_ < 0) return {};
    const int r = ::close(fd_);
    // Forgotten even when close() fails: Linux has released the number by then, and closing it
    // again could hit another thread's file.
    fd_ = -1;
    // Some filesystems (NFS) report a full disk only here.
    if (r != 0 && errno != EINTR) return reason("write", target_, errno);
    return {};
}

std::string PartFile::commit(bool replace, bool* target_exists) {
    if (target_exists) *target_exists = false;
    if (temp_.empty()) return "nothing to write to " + target_;
    // Closing comes before the rename, so that a late write error is found while the target is
    // still untouched.
    if (std::string e = close(); !e.empty()) {
        discard();
        return e;
    }
    const int code = replace ? (std::rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                             : rename_keeping(temp_.c_str(), target_.c_str());
    if (code != 0) {
        if (code == EEXIST && target_exists) *target_exists = true;
        const std::string e = code == EEXIST ? target_ + " appeared while it was being written"
                                             : reason("write", target_, code);
        discard();
        return e;
    }
    // Freed only after the rename: a signal in between finds the old name missing, which is not
    // counted as a failure. The empty temp_ then leaves the destructor nothing to remove.
    free_slot(slot_);
    temp_.clear();
    return {};
}

void PartFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    free_slot(slot_);
}

std::string write_file_atomically(const std::string& path, const void* data, std::size_t size, bool replace,
                                  bool* target_exists) {
    PartFile f;
    // Each early return leaves the temporary file to the destructor of `f`.
    if (std::string e = f.create(path); !e.empty()) return e;
    if (std::string e = f.write(data, size); !e.empty()) return e;
    return f.commit(replace, target_exists);
}

PartDir::~PartDir() { discard(); }

std::string PartDir::create(const std::string& dir, bool remove_dir) {
    discard();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = dir + "/.fixedpoint." + std::to_string(getpid()) + "-" +
                                 std::to_string(next_number.fetch_add(1)) + ".part";
        // The kind of slot carries remove_dir to the signal handler, which sees only the table.
        slot_ = take_slot(temp, remove_dir ? A_DIR_IN_OURS : A_DIR);
        if (slot_ == -2) return "cannot write into " + dir + ": too many files being written at once";
        if (slot_ < 0) return reason("write into", dir, ENAMETOOLONG);
        if (::mkdir(temp.c_str(), 0777) == 0) {
            dir_ = dir;
            temp_ = temp;
            remove_dir_ = remove_dir;
            holds_old_ = false;
            return {};
        }
        const int code = errno;
        free_slot(slot_);
        if (code != EEXIST) return reason("write into", dir, code);
    }
    return reason("write into", dir, EEXIST);
}

// Works in three steps: old files aside, new files in, then either discard or the way back. After
// the first error the remaining moves are skipped. New names must not begin with "old.", the mark
// by which discard() knows the files set aside. After an error the temporary directory still
// exists until discard() or the destructor.
std::string PartDir::commit(const std::vector<std::string>& names, bool replace, bool (*old)(const std::string&)) {
    namespace fs = std::filesystem;
    if (temp_.empty()) return "nothing to write into " + dir_;
    auto in_dir = [&](const std::string& name) { return dir_ + "/" + name; };
    auto in_temp = [&](const std::string& name) { return temp_ + "/" + name; };
    // The old files wait in the temporary directory under another name until every new one is in.
    auto kept_as = [&](const std::string& name) { return temp_ + "/old." + name; };
    std::vector<std::string> taken, moved;
    std::string error;
    if (replace) {
        std::error_code ec;
        // Names are gathered before any is moved, since changing a directory during its listing
        // can affect what the listing returns.
        std::vector<std::string> olds;
        for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code type_ec;
            if (old(name) && it->is_regular_file(type_ec)) olds.push_back(name);
        }
        if (ec) error = reason("read directory", dir_, ec.value());
        for (const std::string& name : olds) {
            if (!error.empty()) break;
            if (std::rename(in_dir(name).c_str(), kept_as(name).c_str()) != 0)
                error = reason("move", in_dir(name), errno);
            else
                taken.push_back(name);
        }
    }
    for (const std::string& name : names) {
        if (!error.empty()) break;
        const int code = replace ? (std::rename(in_temp(name).c_str(), in_dir(name).c_str()) == 0 ? 0 : errno)
                                 : rename_keeping(in_temp(name).c_str(), in_dir(name).c_str());
        if (code == EEXIST)
            error = in_dir(name) + " appeared while it was being written";
        else if (code != 0)
            error = "cannot move " + name + " into " + dir_ + ": " + std::strerror(code);
        else
            moved.push_back(name);
    }
    if (error.empty()) {
        // Removes the old files along with the temporary directory. The target stays even with
        // remove_dir_ set, as long as it holds a file.
        discard();
        return {};
    }
    // Back as it was: the new files out, the old ones in (over any new one that would not go).
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) std::rename(in_dir(*it).c_str(), in_temp(*it).c_str());
    // An old file that cannot return has its only copy in the temporary directory; the flag stops
    // discard() from deleting it.
    for (const std::string& name : taken)
        if (std::rename(kept_as(name).c_str(), in_dir(name).c_str()) != 0) holds_old_ = true;
    return error;
}

std::size_t PartDir::discard() {
    if (temp_.empty()) return 0;
    std::size_t stuck = 0;
    if (holds_old_) {
        // Some old files could not go back: they stay where they are, with nothing new beside them.
        namespace fs = std::filesystem;
        std::error_code ec;
        std::vector<fs::path> news;
        for (fs::directory_iterator it(temp_, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().rfind("old.", 0) != 0) news.push_back(it->path());
        for (const fs::path& p : news) stuck += ::unlink(p.c_str()) != 0 && errno != ENOENT;
    } else {
        stuck = remove_flat_dir(temp_.c_str());
        if (stuck == 0 && remove_dir_) ::rmdir(dir_.c_str());
    }
    // Freed in both cases: after a failed way back, a slot still in use would let a later signal
    // delete the old files kept there.
    free_slot(slot_);
    temp_.clear();
    return stuck;
}

std::size_t remove_part_files() noexcept {
    std::size_t stuck = 0;
    // Files go first, so that one lying in a target directory no longer keeps that directory from
    // being empty below. Slots are not freed; a second call finds the paths gone and counts
    // nothing.
    for (Slot& s : slots)
        if (s.state.load(std::memory_order_acquire) == A_FILE && ::unlink(s.path) != 0 && errno != ENOENT) ++stuck;
    for (Slot& s : slots) {
        const int state = s.state.load(std::memory_order_acquire);
        if (state != A_DIR && state != A_DIR_IN_OURS) continue;
        const std::size_t left = remove_flat_dir(s.path);
        stuck += left;
        if (left == 0 && state == A_DIR_IN_OURS) remove_parent_if_empty(s.path);
    }
    return stuck;
}

}  // namespace host
