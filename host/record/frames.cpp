/*
 * Writes chosen refreshes of the 320x200 screen as numbered PNGs without making the show wait for
 * compression. frame() copies screen memory and palette into a bounded queue, and worker threads
 * started by the constructor compress and write them outside the lock. One mutex guards the queue,
 * the spare buffers, the busy count, the first error and the list of finished refreshes. open()
 * has to succeed before the first frame(), since it sets the path the workers write to, and
 * finish() comes before commit(), which moves only finished refreshes.
 */
#include "host/record/frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/record/cores.h"
#include "host/png.h"

namespace host {

PngFrames::PngFrames(std::string dir, machine::Time from, machine::Time to, int threads)
    : dir_(std::move(dir)), from_(from), to_(to) {
    // More threads than 32 would only wait for the show to draw the next picture.
    const int n = threads > 0 ? threads : std::min(usable_cores(), 32);
    // Two pictures waiting per thread keep every core busy; more would only hold memory.
    capacity_ = 2 * static_cast<std::size_t>(n);
    // The threads start last, once capacity_ is set, and inherit the signal mask of the thread
    // that constructs this.
    for (int i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
}

PngFrames::~PngFrames() {
    {
        // Set under the lock, so that a worker between testing closing_ and going to sleep can't
        // miss the wake-up.
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
    }
    has_job_.notify_all();
    for (std::thread& t : workers_) t.join();
}

std::string PngFrames::name(std::uint64_t refresh) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(refresh));
    return name;
}

bool PngFrames::is_frame_name(const std::string& name) {
    // The prefix and suffix take 10 characters, so "frame_.png" fails and "frame_1.png" passes;
    // what lies between isn't checked for digits.
    return name.size() > 10 && name.rfind("frame_", 0) == 0 && name.compare(name.size() - 4, 4, ".png") == 0;
}

std::string PngFrames::open() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool made = fs::create_directories(dir_, ec);
    if (ec || !fs::is_directory(dir_)) return "cannot make directory " + dir_ + ": " + ec.message();
    const std::string e = stage_.create(dir_, made);
    if (!e.empty()) {
        if (made) fs::remove(dir_, ec);
        return e;
    }
    temp_path_ = stage_.temp_path();
    return {};
}

void PngFrames::frame(const machine::Machine& m, std::uint64_t refresh) {
    const machine::Time t = machine::Vga::retrace_begin(refresh);
    if (t < from_ || t >= to_) return;
    ++refreshes_;
    if (m.vga.mode != 0x13) return;
    std::unique_lock<std::mutex> lock(m_);
    // A full queue holds the show back here; an error also ends the wait, as the picture is then
    // dropped.
    has_room_.wait(lock, [&] { return jobs_.size() < capacity_ || !error_.empty(); });
    if (!error_.empty()) return;
    ++taken_;
    Job job;
    // A finished job's buffer is used again, which saves allocating 64000 bytes per picture.
    if (!spare_.empty()) {
        job = std::move(spare_.back());
        spare_.pop_back();
    }
    job.refresh = refresh;
    job.vram.assign(m.vga.vram.begin(), m.vga.vram.begin() + 320 * 200);
    job.dac = m.vga.dac;
    jobs_.push_back(std::move(job));
    lock.unlock();
    has_job_.notify_one();
}

void PngFrames::work() {
    IndexedImage image;
    image.width = 320;
    image.height = 200;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_);
            has_job_.wait(lock, [&] { return !jobs_.empty() || closing_; });
            // Woken with an empty queue means closing, so pictures still queued are written before
            // the thread ends.
            if (jobs_.empty()) return;
            // After a failure nothing more is written.
            if (!error_.empty()) {
                jobs_.clear();
                idle_.notify_all();
                continue;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
        }
        has_room_.notify_one();
        // The swap lends the job's pixels to the image without a copy; the second swap returns
        // them for reuse.
        image.pixels.swap(job.vram);
        image.palette = dac_to_rgb8(job.dac);
        const std::string e = write_png(temp_path_ + "/" + name(job.refresh), image, 0, 0, false);
        image.pixels.swap(job.vram);
        {
            std::lock_guard<std::mutex> lock(m_);
            --busy_;
            if (e.empty()) done_.push_back(job.refresh);
            else if (error_.empty()) error_ = e;
            spare_.push_back(std::move(job));
        }
        idle_.notify_all();
        // frame() may be waiting on a full queue and must wake to see the error.
        if (!e.empty()) has_room_.notify_all();
    }
}

std::string PngFrames::error() const {
    std::lock_guard<std::mutex> lock(m_);
    return error_;
}

std::string PngFrames::finish() {
    std::unique_lock<std::mutex> lock(m_);
    // After a failure the queue is dropped, but the others may still be writing: wait for them.
    idle_.wait(lock, [&] { return (jobs_.empty() || !error_.empty()) && busy_ == 0; });
    jobs_.clear();
    return error_;
}

std::string PngFrames::commit(bool replace) {
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<std::uint64_t> done = done_;
        // Workers finish out of order.
        std::sort(done.begin(), done.end());
        for (std::uint64_t k : done) names.push_back(name(k));
    }
    const std::string e = stage_.commit(names, replace, is_frame_name);
    std::error_code ec;
    // The path is forgotten only once the directory is gone, so a path that remains tells the
    // caller of leftovers.
    if (!stage_.active() && !std::filesystem::exists(temp_path_, ec)) temp_path_.clear();
    return e;
}

void PngFrames::abandon() {
    // Waits out writes in progress, so that no worker adds a file while the directory is being
    // removed.
    finish();
    // What could not be removed stays, and is found there by whoever asks what is left.
    std::error_code ec;
    if (stage_.discard() == 0 && !std::filesystem::exists(temp_path_, ec)) temp_path_.clear();
}

std::uint64_t PngFrames::written() const {
    std::lock_guard<std::mutex> lock(m_);
    return done_.size();
}

}  // namespace host
