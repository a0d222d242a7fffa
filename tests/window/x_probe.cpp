// Asks the X server what the window tests cannot see in a screenshot.
//
//   x_probe cursor                 "visible" or "hidden": the pointer's current image
//   x_probe sizes WINDOW SECONDS   watches WINDOW (an id) for SECONDS, or until SIGTERM, and
//                                  prints how many times its size changed, then its last size;
//                                  says "watching" first, once it is
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <signal.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile sig_atomic_t stop = 0;
extern "C" void on_term(int) { stop = 1; }

// Scans the alpha byte of the pointer image, so a fully transparent cursor reports "hidden"; one
// pixel with alpha 1 is enough for "visible".
int cursor(Display* d) {
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base)) {
        std::fprintf(stderr, "x_probe: no XFIXES extension\n");
        return 2;
    }
    XFixesCursorImage* image = XFixesGetCursorImage(d);
    if (!image) return 2;
    bool visible = false;
    for (int i = 0; i < image->width * image->height; ++i)
        if ((image->pixels[i] >> 24) & 0xFF) visible = true;
    std::printf("%s\n", visible ? "visible" : "hidden");
    XFree(image);
    return 0;
}

int sizes(Display* d, Window w, double seconds) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return 2;
    XSelectInput(d, w, StructureNotifyMask);
    // Only from here is a change seen: the caller waits for this word before it acts.
    XSync(d, False);
    std::printf("watching\n");
    std::fflush(stdout);
    // SIGTERM is let through only while waiting, so that none is lost between the two.
    sigset_t term, others;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &others);
    struct sigaction on{};
    on.sa_handler = on_term;
    sigaction(SIGTERM, &on, nullptr);
    int width = a.width, height = a.height, changes = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const int fd = ConnectionNumber(d);
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ConfigureNotify && (e.xconfigure.width != width || e.xconfigure.height != height)) {
                width = e.xconfigure.width;
                height = e.xconfigure.height;
                ++changes;
            }
        }
        const auto left = end - std::chrono::steady_clock::now();
        if (stop || left <= std::chrono::steady_clock::duration::zero()) break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        const timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
        pselect(fd + 1, &set, nullptr, nullptr, &ts, &others);
    }
    std::printf("%d %dx%d\n", changes, width, height);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "x_probe: cannot open the display\n");
        return 2;
    }
    int status = 2;
    // Status stays 2 unless a mode matches. Base 0 lets WINDOW be decimal or 0x-prefixed hex.
    if (argc == 2 && std::strcmp(argv[1], "cursor") == 0)
        status = cursor(d);
    else if (argc == 4 && std::strcmp(argv[1], "sizes") == 0)
        status = sizes(d, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)), std::atof(argv[3]));
    else
        std::fprintf(stderr, "usage: x_probe cursor | x_probe sizes WINDOW SECONDS\n");
    XCloseDisplay(d);
    return status;
}
