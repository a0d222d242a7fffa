#pragma once
// Files that appear at their name only once complete: each is written under a temporary name
// beside its target ("NAME.PID-N.part") and renamed into place at the end. A failure removes the
// temporary file; so does any signal whose handler calls remove_part_files(). Only SIGKILL, or
// a crash of the machine, can leave a .part file behind. Many files that must appear together
// (a recording's PNG frames) are written into a temporary directory of their own instead.
#include <cstddef>
#include <string>
#include <vector>

namespace host {

class PartFile {
public:
    PartFile() = default;
    ~PartFile();  // discards a file that was not committed
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the temporary file beside `target`, open for writing. Returns "" or the reason.
    std::string create(const std::string& target);
    bool active() const { return !temp_.empty(); }
    const std::string& target() const { return target_; }
    const std::string& temp_path() const { return temp_; }

    // Writes all of `data` at the current position, or at `offset`. Returns "" or the reason.
    std::string write(const void* data, std::size_t size);
    std::string write_at(const void* data, std::size_t size, std::size_t offset);

    // Closes the descriptor, for writers that reopen the file by its temporary name.
    std::string close();

    // Closes the file and renames it onto the target. With `replace` false a target that has
    // appeared meanwhile stays as it is, and the new file is discarded with an error;
    // `target_exists` then tells the caller so. Returns "" or the reason.
    std::string commit(bool replace, bool* target_exists = nullptr);

    // Closes and removes the temporary file.
    void discard();

private:
    std::string target_, temp_;
    int fd_ = -1;
    int slot_ = -1;
};

// A whole file in one go, through a PartFile. Returns "" or the reason.
std::string write_file_atomically(const std::string& path, const void* data, std::size_t size, bool replace,
                                  bool* target_exists = nullptr);

// A temporary directory inside a target directory (".NAME.PID-N.part"), whose files move into
// the target together at the end. Until then a failure or a signal removes it with all it holds,
// and the target directory too when `remove_dir` says this program made it.
class PartDir {
public:
    PartDir() = default;
    ~PartDir();  // discards a directory that was not committed
    PartDir(const PartDir&) = delete;
    PartDir& operator=(const PartDir&) = delete;

    // Makes the temporary directory inside `dir`. Returns "" or the reason.
    std::string create(const std::string& dir, bool remove_dir);
    bool active() const { return !temp_.empty(); }
    const std::string& dir() const { return dir_; }
    const std::string& temp_path() const { return temp_; }

    // Moves the files `names` from the temporary directory into the target. With `replace`, the
    // files there that `old` picks go first (into the temporary directory, from where they come
    // back should a move fail); without it, a file of one of the names in the target stops the
    // move. Either every file is moved and the old ones are removed, or the target is as it was.
    // Returns "" or the reason. Hold signals around it: a handler must not see it half done.
    std::string commit(const std::vector<std::string>& names, bool replace, bool (*old)(const std::string& name));

    // Removes the temporary directory with everything in it, and the target when it is this
    // program's and empty. Returns how many files in it could not be removed (0: it is gone).
    std::size_t discard();

private:
    std::string dir_, temp_;
    bool remove_dir_ = false;
    bool holds_old_ = false;  // a failed commit could not put every old file back
    int slot_ = -1;
};

// Removes every temporary file and directory still being written. Safe in a signal handler.
// Returns how many files could not be removed.
std::size_t remove_part_files() noexcept;

}  // namespace host
