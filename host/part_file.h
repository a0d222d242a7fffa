#pragma once
// Files that appear at their name only once complete: each is written under a temporary name
// beside its target ("NAME.PID-N.part") and renamed into place at the end. A failure removes the
// temporary file; so does any signal whose handler calls remove_part_files(). Only SIGKILL, or
// a crash of the machine, can leave a .part file behind.
#include <cstddef>
#include <string>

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

// Removes every temporary file still being written. Safe in a signal handler.
void remove_part_files() noexcept;

}  // namespace host
