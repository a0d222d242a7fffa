#pragma once
// The muxing of a video: the container its extension names, its streams, the sound's encoder,
// the video's packets in order with the sound's between them, and the file under its temporary
// name.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/part_file.h"
#include "machine/machine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

namespace host {

// What each container holds, by extension, and FFmpeg's names for its muxer and encoders.
struct Container {
    const char* extension;
    const char* format;
    const char* video;
    const char* audio;
    const char* codecs;  // as the user knows them
};
const Container* container_for(const std::string& path);

std::string av_error(int code);

class Muxer {
public:
    // `error` is the video's first error, which the muxer sets as well.
    explicit Muxer(std::string& error) : error_(error) {}
    ~Muxer();
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    // Makes the file under its temporary name, and the container's video stream in it, and with
    // `sound` its sound's. Returns "" or why not.
    std::string create(const std::string& target, const Container& container, bool sound);
    // The video stream's parameters, for its encoder to fill, and its timing.
    AVCodecParameters* video_parameters() { return vst_->codecpar; }
    void set_video_timing(AVRational time_base, AVRational frame_rate, bool constant_rate);
    // Starts the sound's encoder and the conversion of the song to it (with `sound` only).
    // Returns "" or why not.
    std::string open_sound(const AVCodec* codec);
    // Writes the container's header. Returns "" or why not.
    std::string write_header();

    // The song's samples, 16-bit stereo at its own rate. False on an error.
    bool take_sound(const std::int16_t* samples, int frames);
    // A packet of the video in its time base, after the sound's up to its moment. False on an error.
    bool write_video(AVPacket* p);
    // A chapter from `start` to `end` in `time_base` since the video's start, in the index the
    // trailer writes. False when out of memory.
    bool add_chapter(std::int64_t start, std::int64_t end, AVRational time_base, const std::string& title);
    // Encodes the rest of the sound, writes it and the trailer, and closes the file. False on an error.
    bool finish();
    // Puts the finished file at its path; with `replace` over an existing one. Returns "" or why not.
    std::string commit(bool replace) { return file_.commit(replace); }
    // Closes the file and removes it.
    void discard();
    bool header_written() const { return header_written_; }

private:
    bool fail(const std::string& what, int code = 0);
    bool fail_writing(int code);
    bool write_packet(AVPacket* p, AVRational from, AVStream* st);
    bool send_sound(AVFrame* frame);
    bool write_sound_until(const AVPacket* video);
    bool drain_sound(bool all);
    bool convert_sound(const std::int16_t* samples, int frames);
    void close_output();

    std::string& error_;
    std::string path_;
    PartFile file_;
    AVFormatContext* fmt_ = nullptr;
    AVStream* vst_ = nullptr;
    AVStream* ast_ = nullptr;
    AVRational video_time_base_{1, 1};
    bool header_written_ = false;
    // The first packet's time stamp: where the muxer starts the file's timeline.
    bool wrote_packet_ = false;
    std::int64_t first_dts_ = 0;
    AVRational first_time_base_{1, 1};

    AVCodecContext* aenc_ = nullptr;
    AVFrame* aframe_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    std::vector<std::uint8_t*> converted_;  // swr's output planes
    int converted_capacity_ = 0;
    std::int64_t audio_pts_ = 0;  // samples handed to the encoder, at its rate
    // The sound's packets wait here for the video's of the same moment, so that the muxer gets
    // both in one order whichever session finishes first.
    std::deque<AVPacket*> audio_held_;
};

}  // namespace host
