#pragma once
// Where the window's F12 puts its screenshots: a folder named on the command line, or the
// desktop's pictures folder under fixedpoint/, so they do not land wherever the program was
// started from (a project directory, or the home directory from a desktop entry).
#include <string>

namespace host {

// The pictures folder that `user_dirs` (the text of user-dirs.dirs) names as XDG_PICTURES_DIR,
// read as xdg-user-dir reads it: "$HOME/..." or an absolute path. `home` is the home directory.
// Empty when the text names none, or one of another form.
std::string pictures_dir_in(const std::string& user_dirs, const std::string& home);

// `named` made absolute, or when empty: the pictures folder of
// ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs, else $HOME/Pictures, with fixedpoint/ below.
std::string screenshot_dir(const std::string& named);

}  // namespace host
