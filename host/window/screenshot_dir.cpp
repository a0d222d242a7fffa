/*
 * Settles the absolute folder for screenshots. With no name given, screenshot_dir finds the home
 * directory, reads the user-dirs.dirs text and passes both to pictures_dir_in, which only parses
 * and touches no files. Nothing here creates the folder or checks that it exists.
 */
#include "host/window/screenshot_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace host {

namespace {

// An empty HOME counts as unset; the password database is asked next, and "." is the last resort.
std::string home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return ".";
}

// A file that cannot be opened reads as empty text, so the caller falls back to its default.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string pictures_dir_in(const std::string& user_dirs, const std::string& home) {
    std::istringstream lines(user_dirs);
    std::string line, found;
    const std::string key = "XDG_PICTURES_DIR=";
    while (std::getline(lines, line)) {
        const std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
        std::string value = line.substr(at + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // The file's own quoting: a backslash keeps the character after it.
        std::string path;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash that ends the value has nothing to keep and stays as itself.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            path += value[i];
        }
        // With home "/h", "$HOME/Pics" gives "/h/Pics", while "$HOMER/x" matches neither branch
        // and leaves an earlier find standing.
        if (path.rfind("$HOME", 0) == 0 && (path.size() == 5 || path[5] == '/'))
            found = home + path.substr(5);
        else if (!path.empty() && path.front() == '/')
            found = path;
        // The last assignment counts, as when the shell reads it.
    }
    return found;
}

std::string screenshot_dir(const std::string& named) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!named.empty()) {
        const fs::path p = fs::absolute(named, ec);
        return ec ? named : p.lexically_normal().string();
    }
    const std::string home = home_dir();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if unset.
    const std::string config_dir = config && *config == '/' ? config : home + "/.config";
    std::string pictures = pictures_dir_in(slurp(config_dir + "/user-dirs.dirs"), home);
    if (pictures.empty()) pictures = home + "/Pictures";
    fs::path dir = fs::path(pictures) / "fixedpoint";
    // Still needed here, since home may be ".".
    const fs::path p = fs::absolute(dir, ec);
    return (ec ? dir : p).lexically_normal().string();
}

}  // namespace host
