#include "host/record.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/headless.h"
#include "host/png.h"
#include "host/wav.h"

namespace host {

namespace {

std::atomic<bool> interrupted{false};

extern "C" void on_signal(int) { interrupted.store(true); }

bool ends_with(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// One indexed PNG per displayed refresh of mode 13h, within the span asked for.
class PngFrames final : public machine::FrameSink {
public:
    PngFrames(std::string dir, machine::Time from, machine::Time to) : dir_(std::move(dir)), from_(from), to_(to) {
        image_.width = 320;
        image_.height = 200;
        image_.pixels.resize(320 * 200);
    }
    void frame(const machine::Machine& m, std::uint64_t refresh) override {
        const machine::Time t = machine::Vga::retrace_begin(refresh);
        if (t < from_ || t >= to_ || m.vga.mode != 0x13) return;
        std::memcpy(image_.pixels.data(), m.vga.vram.data(), 320 * 200);
        image_.palette = dac_to_rgb8(m.vga.dac);
        char name[64];
        std::snprintf(name, sizeof name, "/frame_%06llu.png", static_cast<unsigned long long>(refresh));
        if (!write_png(dir_ + name, image_)) failed = true;
        ++written;
    }
    bool failed = false;
    std::uint64_t written = 0;

private:
    std::string dir_;
    machine::Time from_, to_;
    IndexedImage image_;
};

// Show time on standard error while recording.
class Progress {
public:
    explicit Progress(machine::Time end) : end_(end) {}
    void update(machine::Time now) {
        if (now < next_) return;
        next_ = now + TICKS_PER_SECOND;
        const double s = static_cast<double>(now) / TICKS_PER_SECOND;
        if (end_) {
            const double pct = 100.0 * static_cast<double>(now) / static_cast<double>(end_);
            std::fprintf(stderr, "\rrecording %5.1f%%  show time %6.1f s", pct > 100 ? 100.0 : pct, s);
        } else {
            std::fprintf(stderr, "\rrecording  show time %6.1f s", s);
        }
    }
    void done() { std::fprintf(stderr, "\n"); }

private:
    machine::Time end_;
    machine::Time next_ = 0;
};

}  // namespace

int record_show(const Options& o) {
    const machine::Time from = o.from ? seconds(*o.from) : 0;
    const machine::Time to = o.to ? seconds(*o.to) : ~machine::Time{0};

    HeadlessOptions run;
    run.title_hold_seconds = o.no_title_hold ? 0.0 : TITLE_HOLD_SECONDS;
    PngFrames* png = nullptr;
    std::unique_ptr<PngFrames> png_owner;
    WavWriter wav;
    const std::string& path = o.record;

    if (ends_with(path, ".wav")) {
        if (!wav.open(path)) {
            std::fprintf(stderr, "fixedpoint: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        wav.set_span(machine::Machine::audio_frame_at(from),
                     o.to ? machine::Machine::audio_frame_at(to) : ~std::uint64_t{0});
        run.audio = &wav;
    } else if (ends_with(path, ".mp4") || ends_with(path, ".mkv")) {
        std::fprintf(stderr, "fixedpoint: video recording is not available in this build\n");
        return 2;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec || !std::filesystem::is_directory(path)) {
            std::fprintf(stderr, "fixedpoint: cannot make directory %s\n", path.c_str());
            return 1;
        }
        png_owner = std::make_unique<PngFrames>(path, from, to);
        png = png_owner.get();
        run.frames = png;
    }

    Progress progress(o.to ? to : 0);
    run.should_stop = [&] {
        machine::Machine* m = headless_machine();
        const machine::Time now = m ? m->now.load() : 0;
        progress.update(now);
        return interrupted.load() || now >= to;
    };
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    const HeadlessResult result = run_headless(run);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    progress.done();

    if (run.audio) wav.finish();
    std::fwrite(result.console.data(), 1, result.console.size(), stdout);
    std::fflush(stdout);
    if (png && png->failed) {
        std::fprintf(stderr, "fixedpoint: writing frames into %s failed\n", path.c_str());
        return 1;
    }
    if (interrupted.load())
        std::fprintf(stderr, "fixedpoint: interrupted; %s holds the show up to %.1f s\n", path.c_str(),
                     static_cast<double>(result.end_time) / TICKS_PER_SECOND);
    else
        std::fprintf(stderr, "fixedpoint: recorded %s\n", path.c_str());
    return 0;
}

}  // namespace host
