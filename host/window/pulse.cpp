// What a PulseAudio server (or PipeWire's, which speaks its protocol) says it holds of our own
// stream: SDL does not pass it on, so a second connection keeps asking for it.
#include "host/window/sound.h"

#ifdef FIXEDPOINT_HAVE_PULSE

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>

namespace host {

namespace {

// Twenty times a second on average, at moments drawn at random: the server hands out room on a
// grid of its own, and a fixed period would beat against it and sample the same point of the
// queue's run-down for seconds on end.
constexpr pa_usec_t ASK_EVERY_US = 50'000;

struct Probe {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* timer = nullptr;
    std::atomic<double>* out = nullptr;
    std::atomic<bool>* afresh = nullptr;
    QueueEstimate queue;
    std::minstd_rand random{static_cast<std::uint32_t>(getpid())};
};

pa_usec_t next_ask(Probe& p) {
    return pa_rtclock_now() + ASK_EVERY_US / 2 + p.random() % ASK_EVERY_US;
}

void on_info(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
    auto* p = static_cast<Probe*>(user);
    if (eol || !info) return;
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (!pid || std::atol(pid) != static_cast<long>(getpid())) return;
    if (p->afresh->exchange(false)) {
        QueueEstimate fresh;
        fresh.buffer = p->queue.buffer;
        fresh.answers_per_second = p->queue.answers_per_second;
        p->queue = fresh;
    }
    const double held = static_cast<double>(info->buffer_usec + info->sink_usec) * machine::AUDIO_HZ / 1e6;
    const double frames = add_answer(p->queue, held);
    if (frames >= 0) p->out->store(frames, std::memory_order_relaxed);
}

void on_timer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* user) {
    auto* p = static_cast<Probe*>(user);
    if (pa_operation* o = pa_context_get_sink_input_info_list(p->context, on_info, p)) pa_operation_unref(o);
    pa_context_rttime_restart(p->context, e, next_ask(*p));
}

void on_state(pa_context* c, void* user) {
    auto* p = static_cast<Probe*>(user);
    if (pa_context_get_state(c) == PA_CONTEXT_READY && !p->timer)
        p->timer = pa_context_rttime_new(c, next_ask(*p), on_timer, p);
}

}  // namespace

PulseQueue::~PulseQueue() { stop(); }

bool PulseQueue::start(int buffer_frames) {
    frames.store(-1);
    afresh_.store(false);
    auto* p = new Probe;
    p->out = &frames;
    p->afresh = &afresh_;
    p->queue.buffer = buffer_frames;
    p->queue.answers_per_second = static_cast<int>(1'000'000 / ASK_EVERY_US);
    p->loop = pa_threaded_mainloop_new();
    if (p->loop) p->context = pa_context_new(pa_threaded_mainloop_get_api(p->loop), "fixedpoint latency");
    if (!p->context || pa_context_connect(p->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (p->context) pa_context_unref(p->context);
        if (p->loop) pa_threaded_mainloop_free(p->loop);
        delete p;
        return false;
    }
    pa_context_set_state_callback(p->context, on_state, p);
    pa_threaded_mainloop_start(p->loop);
    probe_ = p;
    return true;
}

void PulseQueue::start_afresh() {
    afresh_.store(true);
    frames.store(-1);
}

void PulseQueue::stop() {
    auto* p = static_cast<Probe*>(probe_);
    if (!p) return;
    pa_threaded_mainloop_stop(p->loop);
    pa_context_disconnect(p->context);
    pa_context_unref(p->context);
    pa_threaded_mainloop_free(p->loop);
    delete p;
    probe_ = nullptr;
}

}  // namespace host

#else

namespace host {

PulseQueue::~PulseQueue() = default;
bool PulseQueue::start(int) { return false; }
void PulseQueue::start_afresh() {}
void PulseQueue::stop() {}

}  // namespace host

#endif
