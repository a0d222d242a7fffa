#pragma once
// What a recording writes into, whichever its path names: a WAV, a video or a directory of PNG
// frames. record() drives any of them the same way: open, run the show into it, finish, then
// commit or abandon.
#include <cstdint>
#include <memory>
#include <string>

#include "host/options.h"
#include "host/record/record.h"
#include "machine/machine.h"

namespace host {

// What a recording holds of the show: [from, to) in show time.
struct Span {
    machine::Time from = 0;
    machine::Time to = ~machine::Time{0};  // without --to: to the show's end
};
Span span_of(const Options& options);

class RecordingSink {
public:
    virtual ~RecordingSink() = default;

    // Makes the file, or the directory, under its temporary name. Returns "" or the reason.
    virtual std::string open() = 0;
    // Where the run hands its pictures and its sound; null for what the sink does not record.
    virtual machine::FrameSink* pictures() = 0;
    virtual machine::AudioSink* sound() = 0;
    // The show has run (`run`: how it ended, the parts it marked, its last text screen). Returns
    // how long the sink holds the show's last screen after its end.
    virtual machine::Time ran(const HeadlessResult&) { return 0; }
    // The first error, writing or encoding, or "": the recording stops at once on one.
    virtual std::string error() const = 0;
    // What was taken in: samples of a WAV, frames of a video, pictures of PNG frames.
    virtual std::uint64_t taken() const = 0;
    // Completes what was taken, up to `end` (the last instant recorded), under its temporary
    // name. Returns "" or the reason.
    virtual std::string finish(machine::Time end) = 0;
    // Puts the finished recording in place. Returns "" or the reason; on one, nothing new is
    // left at the path. Hold signals around it.
    virtual std::string commit() = 0;
    // Removes what was written.
    virtual void abandon() = 0;
    // Where files that could not be removed are left, or "".
    virtual std::string temp_dir() const { return {}; }
    // Why nothing was recorded in a span (`span`: "between 1 s and 2 s"), after "nothing
    // recorded: ".
    virtual std::string nothing_recorded(const std::string& span) const = 0;
    // Its figures in the result.
    virtual void count(RecordResult& out) const = 0;
};

// The sink for the path of `options.record`, by its kind; null for a path that takes none.
std::unique_ptr<RecordingSink> make_sink(const Options& options, const RecordControl& control);

}  // namespace host
