/*
 * Data goes to a temporary file beside the target, and only commit() gives it the final name.
 * create() claims an entry in a fixed table and then opens the file; write(), write_at() and
 * close() work on the descriptor, and commit() or discard() gives the entry back.
 * remove_part_files() walks the same table from outside, so an entry has to cover the whole life
 * of its file. Failures come back as text, success as an empty string.
 */
#include "host/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

// The temporary files in progress, where a signal handler can find them without locks or
// allocation: a slot is free (0), being filled (1) or names a file (2).
struct Slot {
    std::atomic<int> state{0};
    char path[4096];
};
constexpr int SLOTS = 128;
Slot slots[SLOTS];

// The slot's number, -1 for a path too long to hold, -2 when all are taken.
int take_slot(const std::string& path) {
    // The closing zero needs a byte too, so the longest path that fits has 4095 characters.
    if (path.size() >= sizeof slots[0].path) return -1;
    for (int i = 0; i < SLOTS; ++i) {
        int expected = 0;
        // Moving from 0 to 1 makes one thread the owner while it copies the path. The 2 is stored
        // last, with release order, so a reader that sees it also sees the whole path.
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -2;
}

// Resets the caller's number as well, so a second call does nothing; -1 and -2 touch no slot.
void free_slot(int& slot) {
    if (slot >= 0) slots[slot].state.store(0, std::memory_order_release);
    slot = -1;
}

// Shared by the whole process: two writers of one target get different temporary names.
std::atomic<unsigned> next_number{0};

std::string reason(const std::string& what, const std::string& path, int code) {
    return "cannot " + what + " " + path + ": " + std::strerror(code);
}

// rename() that keeps an existing target. Falls back to link() where the filesystem has no
// RENAME_NOREPLACE.
int rename_keeping(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // These two mean that the flag is not supported. Another error, EEXIST among them, is the real
    // answer.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // link() fails with EEXIST if the target is there, so it keeps an existing file just as the
    // flag does. For a moment both names lead to the same complete file.
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    return errno;
}

}  // namespace

PartFile::~PartFile() { discard(); }

std::string PartFile::create(const std::string& target) {
    discard();
    // A file left by an earlier process with the same id may hold the name. O_EXCL then gives
    // EEXIST and the next attempt takes a new number; other errors end the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = target + "." + std::to_string(getpid()) + "-" +
                                 std::to_string(next_number.fetch_add(1)) + ".part";
        // Registered before it exists, so that no moment has a file a signal would miss.
        slot_ = take_slot(temp);
        if (slot_ == -2) return "cannot write " + target + ": too many files being written at once";
        if (slot_ < 0) return reason("write", target, ENAMETOOLONG);
        fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            // Set only once the file is ours, so that discard() does not unlink a name that
            // someone else created.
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
    // write() may take fewer bytes than asked: of 10 bytes with 4 taken, the next call gets the
    // last 6. An interrupted call is simply repeated.
    while (size > 0) {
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
        // pwrite() leaves the descriptor's position alone, so the next write() goes on where the
        // last one ended.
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
    // Forgotten even after an error: the number may soon belong to another file, which a second
    // close would hit.
    fd_ = -1;
    // Some filesystems (NFS) report a full disk only here.
    if (r != 0 && errno != EINTR) return reason("write", target_, errno);
    return {};
}

std::string PartFile::commit(bool replace, bool* target_exists) {
    if (target_exists) *target_exists = false;
    if (temp_.empty()) return "nothing to write to " + target_;
    // Closed before the rename, so that an error seen only at closing leaves the target untouched.
    // A file its writer has already closed passes straight through.
    if (std::string e = close(); !e.empty()) {
        discard();
        return e;
    }
    const int code = replace ? (std::rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                             : rename_keeping(temp_.c_str(), target_.c_str());
    if (code != 0) {
        if (code == EEXIST && target_exists) *target_exists = true;
        const std::string e = code == EEXIST ? target_ + " appeared while it was being written; it is kept as it was"
                                             : reason("write", target_, code);
        discard();
        return e;
    }
    // Freed only after the rename: a signal just before this unlinks a name that is gone, while
    // freeing earlier would leave a file nobody lists. With temp_ empty the destructor has nothing
    // to remove.
    free_slot(slot_);
    temp_.clear();
    return {};
}

void PartFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Unlinked while the slot still lists it, for the same reason as in commit().
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    free_slot(slot_);
}

std::string write_file_atomically(const std::string& path, const void* data, std::size_t size, bool replace,
                                  bool* target_exists) {
    PartFile f;
    if (std::string e = f.create(path); !e.empty()) return e;
    if (std::string e = f.write(data, size); !e.empty()) return e;
    return f.commit(replace, target_exists);
}

void remove_part_files() noexcept {
    // A slot in state 1 is passed over: its path may be half copied, and create() opens the file
    // only after take_slot() has returned.
    for (Slot& s : slots)
        if (s.state.load(std::memory_order_acquire) == 2) ::unlink(s.path);
}

}  // namespace host
