// The sound's last step: blocks of the card's mixed stereo arrive from the page, each marked
// with the frame of the audio context's clock at which it is to be heard, and are played exactly
// then. What comes too late is dropped, so the sound never lags its clock; what is missing is
// silence. A seek starts a new stream: what was queued is dropped at once. Every few blocks the
// worklet tells the page where its clock stands.
class FixedPointOutput extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.chunks = [];        // [{at, data}], in time order
    this.from = -1;          // the frame of the stream's first block: its start
    this.missing = 0;        // frames played as silence after the start, for want of sound
    this.until = Infinity;   // paused: the stream ends with what came, and no silence is missing
    this.counted = -1;       // silence counts as missing from this frame on: a start, or a resume
    this.lastEnd = 0;
    this.late = 0;           // frames that came after their moment
    this.blocks = 0;
    const keep = (options.processorOptions && options.processorOptions.keep) || 0;
    this.kept = keep ? new Int16Array(2 * keep) : null;  // what came, from the stream's first block on
    this.keptFrames = 0;
    this.keptFirst = 0;      // the machine's audio frame of the first kept
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.data) {
        if (this.from < 0) {
          this.from = this.counted = m.at;
          this.keptFirst = m.f;
        }
        if (this.until !== Infinity) this.counted = Math.max(this.counted, m.at);
        if (this.kept && m.at - this.from === this.keptFrames) {
          const n = Math.min(m.data.length, this.kept.length - 2 * this.keptFrames);
          this.kept.set(m.data.subarray(0, n), 2 * this.keptFrames);
          this.keptFrames += n / 2;
        }
        this.chunks.push({ at: m.at, data: m.data });
        this.lastEnd = m.at + m.data.length / 2;
        this.until = Infinity;
      } else if (m.flush) {
        this.chunks = [];
        this.from = -1;
        this.keptFrames = 0;
        this.until = Infinity;
      } else if (m.pause) {
        this.until = this.lastEnd;
      } else if (m.kept) {
        const kept = this.kept ? this.kept.slice(0, 2 * this.keptFrames) : new Int16Array(0);
        this.port.postMessage({ kept, first: this.keptFirst }, [kept.buffer]);
      }
    };
  }

  process(inputs, outputs) {
    const left = outputs[0][0], right = outputs[0][1] || left;
    const n = left.length;
    const start = currentFrame;
    left.fill(0);
    right.fill(0);
    let filled = 0;
    while (this.chunks.length) {
      const c = this.chunks[0];
      const frames = c.data.length / 2;
      if (c.at + frames <= start) {
        this.late += frames;
        this.chunks.shift();
        continue;
      }
      if (c.at >= start + n) break;
      const from = Math.max(start, c.at), to = Math.min(start + n, c.at + frames);
      if (c.at < start) this.late += start - c.at;
      for (let f = from; f < to; ++f) {
        const k = 2 * (f - c.at);
        left[f - start] = c.data[k] / 32768;
        right[f - start] = c.data[k + 1] / 32768;
      }
      filled += to - from;
      if (to === c.at + frames) this.chunks.shift();
      else {
        // The rest of this block is for later blocks: keep only that.
        c.data = c.data.subarray(2 * (to - c.at));
        c.at = to;
        break;
      }
    }
    if (this.from >= 0) {
      const due = Math.max(0, Math.min(start + n, this.until) - Math.max(start, this.counted));
      this.missing += Math.max(0, due - filled);
    }
    if (++this.blocks % 8 === 0) this.port.postMessage({ frame: start + n, missing: this.missing, late: this.late });
    return true;
  }
}

registerProcessor('fixedpoint-output', FixedPointOutput);
