/*
 * Gives each ScratchDir object an empty directory under the system's temporary path, hands out
 * paths inside it, and deletes the whole tree on destruction.
 */
#pragma once
// A directory of its own for one test, removed afterwards.
#include <unistd.h>

#include <filesystem>
#include <string>

namespace test_support {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& name) {
        // The process id separates test programs running at once; two live objects in one process
        // need different names, or the second empties the first's directory.
        path_ = std::filesystem::temp_directory_path() /
                ("fixedpoint_test_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace test_support
