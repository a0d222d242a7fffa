// Where the window's F12 puts its screenshots: the folder named, or the desktop's pictures folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/window/screenshot_dir.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// The desktop's pictures folder, read from user-dirs.dirs as xdg-user-dir reads it.
TEST(ScreenshotDir, PicturesFolderComesFromTheUserDirsFile) {
    struct Case {
        const char* text;
        const char* folder;  // "" when the text names none that counts
    };
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "/home/u/Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"", "/home/u/Bilder"},
        {"  XDG_PICTURES_DIR=\"/data/pics\"  \r\n", "/data/pics"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Shots\\\"\"\n", "/home/u/My \"Shots\""},
        {"XDG_PICTURES_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", "/home/u/B"},
        {"# XDG_PICTURES_DIR=\"$HOME/Old\"\n", ""},
        {"XDG_PICTURES_DIR=\"Pictures\"\n", ""},
        {"XDG_PICTURES_DIR=\"$HOMELY/x\"\n", ""},
        {"XDG_PICTURES_DIR=$HOME/Pictures\n", ""},
        {"XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(host::pictures_dir_in(c.text, "/home/u"), c.folder) << c.text;
}

// Screenshots go to the folder named, made absolute; else to the pictures folder, under
// fixedpoint/, with ~/Pictures when the desktop names none.
TEST(ScreenshotDir, IsTheFolderNamedOrTheDesktopsPictures) {
    ScratchDir home("shot_home");
    const char* saved_home = std::getenv("HOME");
    const char* saved_config = std::getenv("XDG_CONFIG_HOME");
    const std::string old_home = saved_home ? saved_home : "", old_config = saved_config ? saved_config : "";
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(host::screenshot_dir(""), home.file("Pictures/fixedpoint"));
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.file(".config/user-dirs.dirs")) << "XDG_PICTURES_DIR=\"$HOME/Images\"\n";
    EXPECT_EQ(host::screenshot_dir(""), home.file("Images/fixedpoint"));
    fs::create_directories(home.path() / "elsewhere");
    std::ofstream(home.file("elsewhere/user-dirs.dirs")) << "XDG_PICTURES_DIR=\"/srv/shots\"\n";
    setenv("XDG_CONFIG_HOME", home.file("elsewhere").c_str(), 1);
    EXPECT_EQ(host::screenshot_dir(""), "/srv/shots/fixedpoint");
    EXPECT_EQ(host::screenshot_dir("/tmp/x/../shots"), "/tmp/shots");
    EXPECT_EQ(host::screenshot_dir("shots"), (fs::current_path() / "shots").string());
    if (saved_home) setenv("HOME", old_home.c_str(), 1); else unsetenv("HOME");
    if (saved_config) setenv("XDG_CONFIG_HOME", old_config.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
