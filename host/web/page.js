// The page around the show, in two halves in one file. The page itself (canvas, start button,
// keys, full screen, screenshots, the clock, what tests read as window.fixedpoint) runs on the
// main thread; the show runs in a worker started from this same file, so that its work, however
// long a stretch of it, never holds up a picture, a key or the sound.
//
// The show runs inside fp_run and hands control back whenever it would pass its limit. The
// worker resumes it with a new limit, the clock now plus a lead, sends each finished picture to
// the page with its moment, and the mixed sound straight to the audio worklet. Once sound runs,
// the clock is the audio context's; the page shows each picture when the sound of its moment
// reaches the listener.
(function () {
  'use strict';
  const PIT_HZ = 1193182, AUDIO_HZ = 44100;
  // Seconds the show may run ahead of its clock: the worklet holds this much sound, enough for
  // a stall of the worker to pass unheard. Pictures still wait for their moment, so the lead
  // delays only what a key does.
  const LEAD = 0.2;
  // Seconds between the click and the first sound: time for the worker to make it.
  const START_MARGIN = 0.1;
  const BUDGET_MS = 8;          // longest stretch of the show's work before the worker reads its messages
  const FLAT_OUT_BUDGET_MS = 50;
  const TURN_MS = 10;           // how often the worker moves the show along while it plays
  const NEVER = 1e15;           // a limit in ticks beyond any show
  const KEEP_SECONDS = 10;      // #keep-sound: how much of what it received the worklet keeps
  // Own work of the page's main thread in one display refresh beyond which a picture passed
  // over is the page's fault; below it, the browser or the machine held the page up.
  const FRAME_BUDGET_MS = 1000 / 60;

  // Machine seconds whose sound is being made at page time p (performance.now() of the page).
  // wall: machine seconds m0 at page time p0; audio: context frame c0 plays machine frame f0,
  // and offset is context seconds less page seconds.
  function clockAt(c, p) {
    if (c.kind === 'wall') return c.m0 + (p - c.p0) / 1000;
    if (c.kind === 'audio') return ((p / 1000 + c.offset) * AUDIO_HZ - c.c0 + c.f0) / AUDIO_HZ;
    return 0;
  }

  if (typeof importScripts === 'function') {
    showWorker();
    return;
  }

  const $ = (id) => document.getElementById(id);
  const stage = $('stage'), screen = $('screen'), textCanvas = $('text');
  const startButton = $('start'), statusLine = $('status');
  const g = screen.getContext('2d', { alpha: false });

  // #t=SECONDS[,paused], #bench, #keep-sound, in any order, comma-separated; #stall=SECONDS
  // (for the tests) blocks the page's main thread for 100 ms once the show gets there.
  const options = { seek: 0, paused: false, bench: false, keep: false, stall: -1 };
  for (const part of location.hash.replace(/^#/, '').split(/[,&]/)) {
    const m = /^(t|stall)=(\d+(?:\.\d+)?)$/.exec(part);
    if (m && m[1] === 't') options.seek = Number(m[2]);
    else if (m) options.stall = Number(m[2]);
    else if (part === 'paused') options.paused = true;
    else if (part === 'bench') options.bench = true;
    else if (part === 'keep-sound') options.keep = true;
  }
  // A new moment typed into the address starts the page again from it.
  window.addEventListener('hashchange', () => location.reload());

  let show = null;              // the worker
  let phase = 'loading';        // loading, title, starting, seeking, playing, paused, bench, ended
  let ready = false;
  let showEnded = false;
  let showNow = 0;              // machine seconds the show has reached, as the worker last said
  let text = '';                // what the show printed in text mode
  const waiting = [];           // pictures from the worker not yet shown, oldest first
  let shown = null;             // the picture on the canvas
  let received = 0, dropped = 0;
  const stats = {
    busyMs: 0, since: 0, presented: [], missing: 0, late: 0, glitches: [], jumps: [], gaps: [],
    passedOver: 0, passedOverLong: 0, passedOverOwn: 0, passedOverLate: 0, idleGaps: [], workerHeldUp: [], longest: {},
    workerLongest: {}, bench: null,
  };

  // The page's own work: every handler of the main thread is timed. What it did since the last
  // animation frame tells a late picture that is the page's fault from one that is not.
  let ownSinceFrame = 0, handlerStart = 0;
  const ownSoFar = () => ownSinceFrame + (handlerStart ? performance.now() - handlerStart : 0);
  function own(fn) {
    return function (...args) {
      const t0 = handlerStart = performance.now();
      try {
        return fn.apply(this, args);
      } finally {
        const ms = performance.now() - t0;
        handlerStart = 0;
        ownSinceFrame += ms;
        if (phase === 'playing') {
          stats.busyMs += ms;
          const second = shown && shown.showTime >= 0 ? Math.floor(shown.showTime) : -1;
          stats.longest[second] = Math.max(stats.longest[second] || 0, ms);
        }
      }
    };
  }

  // --- the clock: machine seconds against performance.now() ---
  const clock = {
    kind: 'none', m0: 0, p0: 0, c0: 0, f0: 0, offset: 0, offsetSet: false, ac: null,
    at(p) { return clockAt(this, p); },
    // Machine seconds that the viewer hears at p: pictures wait for it.
    heard(p) { return this.kind === 'audio' ? this.at(p) - this.latency() : this.at(p); },
    latency() { return (this.ac.baseLatency || 0) + (this.ac.outputLatency || 0); },
    // The context's own reading of when its output is heard, in the page's time, is steady to a
    // tenth of a millisecond; its current time moves in blocks of some 10 ms. A slow average of
    // the offset from the page's clock follows the device; a jump (the tab was hidden, the
    // device stalled) is taken at once. The worker paces the show by the same clock.
    sample() {
      if (this.kind !== 'audio') return;
      const t = this.ac.getOutputTimestamp ? this.ac.getOutputTimestamp() : null;
      const s = t && t.contextTime > 0
        ? t.contextTime + this.latency() - t.performanceTime / 1000
        : this.ac.currentTime - performance.now() / 1000;
      if (!this.offsetSet || Math.abs(s - this.offset) > 0.05) {
        if (this.offsetSet) stats.jumps.push([performance.now() - stats.since, 1000 * (s - this.offset)]);
        this.offset = s;
        this.offsetSet = true;
      } else {
        this.offset += (s - this.offset) * 0.05;
      }
      show.postMessage({ offset: this.offset });
    },
  };

  // --- what the worker says ---
  let keptWaiting = null, keptSound = null, pngWaiting = false;
  const fromShow = own((e) => {
    const m = e.data;
    if (m.now !== undefined) {
      const heard = phase === 'playing' ? clock.heard(performance.now()) : -1;
      for (const p of m.pictures) {
        p.rgba = new Uint8ClampedArray(p.rgba);
        // Came after its moment: the worker was held up, and whatever the page does, it is late.
        p.late = heard > p.at / PIT_HZ;
        waiting.push(p);
        if (p.mode !== 0x13) text = p.text;
      }
      received = m.received;
      dropped = m.dropped;
      showNow = m.now;
      for (const [when, ms] of m.heldUp) stats.workerHeldUp.push([when - stats.since, ms]);
      for (const [second, ms] of Object.entries(m.longest)) {
        stats.workerLongest[second] = Math.max(stats.workerLongest[second] || 0, ms);
      }
    }
    if (m.progress !== undefined) status(`Going to ${options.seek} s… ${m.progress}%`);
    if (m.phase === 'title') {
      phase = 'title';
      present(NEVER);
      placeStart();
      startButton.hidden = false;
      startButton.focus();
      status('');
      ready = true;
    } else if (m.phase === 'paused') {
      phase = 'paused';
      present(NEVER);
      status(`Held at ${options.seek} s`);
      ready = true;
    } else if (m.phase === 'playing') {
      Object.assign(clock, m.clock);
      phase = 'playing';
      stats.since = performance.now();
      status('');
      requestAnimationFrame(frame);
    } else if (m.ended) {
      showEnded = true;
      text = m.ended.text;
      if (phase === 'bench') {
        stats.bench = m.ended.bench;
        const { showSeconds: s, wallSeconds: w } = stats.bench;
        present(NEVER);
        status(`Flat out: ${s.toFixed(1)} s of show in ${w.toFixed(2)} s (${(s / w).toFixed(1)} times real time)`);
        finish();
      } else if (phase !== 'playing') {
        present(NEVER);
        finish();
      }
    } else if (m.sound) {
      if (m.sound.missing !== stats.missing || m.sound.late !== stats.late) {
        stats.glitches.push([performance.now() - stats.since, m.sound.missing, m.sound.late]);
      }
      stats.missing = m.sound.missing;
      stats.late = m.sound.late;
    } else if (m.kept && keptWaiting) {
      keptWaiting(m);
      keptWaiting = null;
    } else if (m.png) {
      pngWaiting = false;
      save(m.png.bytes, m.png.name);
    } else if (m.failed) {
      status(m.failed);
    }
  });

  // --- pictures ---
  // The newest picture whose moment is at or before `dueTicks` goes to the canvas; older ones
  // not yet shown are passed over. False if there is no new one.
  function present(dueTicks) {
    let n = 0;
    while (n < waiting.length && waiting[n].at <= dueTicks) ++n;
    if (n === 0) return false;
    for (let i = 0; i + 1 < n; ++i) {
      ++stats.passedOver;
      // 60 Hz displays show every picture that stays up for one of their refreshes.
      if (waiting[i + 1].at - waiting[i].at >= PIT_HZ / 60) {
        ++stats.passedOverLong;
        if (waiting[i].late) ++stats.passedOverLate;
        else if (ownSoFar() > FRAME_BUDGET_MS) ++stats.passedOverOwn;
      }
    }
    shown = waiting[n - 1];
    waiting.splice(0, n);
    if (shown.mode === 0x13) {
      g.putImageData(new ImageData(shown.rgba, 320, 200), 0, 0);
      screen.style.display = '';
      textCanvas.style.display = 'none';
    } else {
      drawText(shown.text);
      screen.style.display = 'none';
      textCanvas.style.display = 'block';
    }
    return true;
  }

  // Text mode: 80 x 25 cells of 8 x 16, light grey on black, the cursor after the text.
  let textRows = [], cursor = [0, 0], blinkTimer = 0;
  function drawText(text) {
    textRows = [''];
    let row = 0, col = 0;
    for (const ch of text) {
      if (ch === '\r') col = 0;
      else if (ch === '\n') { row = Math.min(24, row + 1); textRows[row] = textRows[row] || ''; }
      else if (col < 80) {
        const line = (textRows[row] || '').padEnd(col, ' ');
        textRows[row] = line.slice(0, col) + ch + line.slice(col + 1);
        ++col;
      }
    }
    cursor = [col, row];
    paintText(true);
    if (!blinkTimer) blinkTimer = setInterval(() => paintText(false), 267);
  }
  let cursorOn = true;
  function paintText(on) {
    cursorOn = on ? true : !cursorOn;
    const t = textCanvas.getContext('2d');
    t.fillStyle = '#000';
    t.fillRect(0, 0, 640, 400);
    t.fillStyle = '#aaa';
    t.font = '15px monospace';
    t.textBaseline = 'alphabetic';
    textRows.forEach((line, r) => {
      for (let c = 0; c < line.length; ++c) if (line[c] !== ' ') t.fillText(line[c], c * 8, r * 16 + 12, 8);
    });
    if (cursorOn) t.fillRect(cursor[0] * 8, cursor[1] * 16 + 13, 8, 2);
  }

  // A picture is shown at the first display refresh from its moment on. Were its moment to fall
  // right at a refresh, the clock's smallest wobble would show some pictures a refresh early
  // and others a refresh late: a slow bias of up to half a refresh keeps the moments midway
  // between refreshes.
  const pace = { bias: 0, refresh: 1000 / 60, last: 0 };
  function pick(ts) {
    if (pace.last && ts - pace.last < 2 * pace.refresh) pace.refresh += 0.05 * (ts - pace.last - pace.refresh);
    pace.last = ts;
    const heard = clock.heard(ts);
    if (!present(Math.floor((heard + pace.bias / 1000) * PIT_HZ))) return false;
    const past = 1000 * (heard - shown.at / PIT_HZ) + pace.bias;  // 0 to one refresh
    const half = pace.refresh / 2;
    pace.bias = Math.max(-half, Math.min(half, pace.bias + 0.05 * (half - past)));
    return true;
  }

  let lastFrame = 0;
  const frame = own((ts) => {
    if (phase === 'playing') {
      const t = performance.now();
      // A long wait for this frame while the page had little to do: the browser or the
      // machine was busy elsewhere.
      if (lastFrame && t - lastFrame > 50) {
        (ownSoFar() > FRAME_BUDGET_MS ? stats.gaps : stats.idleGaps).push([t - stats.since, t - lastFrame]);
      }
      lastFrame = t;
      if (options.stall >= 0 && clock.heard(t) >= options.stall) {
        options.stall = -1;
        while (performance.now() - t < 100) { /* the deliberate stall */ }
      }
      clock.sample();
      if (pick(ts)) {
        stats.presented.push([ts, shown.showTime]);
        ready = true;
      }
      if (showEnded && shown && shown.mode !== 0x13) finish();
    } else if (phase === 'bench') {
      present(NEVER);
    }
    ownSinceFrame = 0;
    if (phase !== 'ended' && phase !== 'paused') requestAnimationFrame(frame);
  });

  function finish() {
    phase = 'ended';
    ready = true;
    if (clock.ac) setTimeout(() => clock.ac.close(), 500);
  }

  // --- sound ---
  async function startSound() {
    const Context = window.AudioContext || window.webkitAudioContext;
    const ac = new Context({ sampleRate: AUDIO_HZ, latencyHint: 'interactive' });
    if (ac.state !== 'running') await ac.resume();
    await ac.audioWorklet.addModule('worklet.js');
    const node = new AudioWorkletNode(ac, 'fixedpoint-output', {
      numberOfInputs: 0, outputChannelCount: [2],
      processorOptions: { keep: options.keep ? KEEP_SECONDS * AUDIO_HZ : 0 },
    });
    node.connect(ac.destination);
    return { ac, node };
  }

  const start = own(async () => {
    if (phase !== 'title') return;
    startButton.hidden = true;
    phase = 'starting';
    let sound = null;
    try {
      sound = await startSound();
    } catch (e) {
      status(`No sound: ${e.message || e}`);
    }
    if (sound) {
      clock.ac = sound.ac;
      clock.kind = 'audio';
      clock.offsetSet = false;
      clock.sample();
      // The worklet takes its sound from the worker, not through the page.
      const c0 = Math.ceil((sound.ac.currentTime + START_MARGIN) * AUDIO_HZ);
      show.postMessage({ start: { port: sound.node.port, c0, offset: clock.offset } }, [sound.node.port]);
    } else {
      show.postMessage({ start: {} });
    }
  });

  // --- layout: the largest 4:3 rectangle in whole device pixels, centred ---
  let rect = { x: 0, y: 0, w: 320, h: 240 };
  function layout() {
    const dpr = window.devicePixelRatio || 1;
    const W = Math.floor(stage.clientWidth * dpr), H = Math.floor(stage.clientHeight * dpr);
    let w, h;
    if (W * 3 >= H * 4) { h = H; w = Math.floor(H * 4 / 3); } else { w = W; h = Math.floor(W * 3 / 4); }
    rect = { x: Math.floor((W - w) / 2) / dpr, y: Math.floor((H - h) / 2) / dpr, w: w / dpr, h: h / dpr };
    for (const el of [screen, textCanvas]) {
      el.style.left = `${rect.x}px`;
      el.style.top = `${rect.y}px`;
      el.style.width = `${rect.w}px`;
      el.style.height = `${rect.h}px`;
    }
    placeStart();
  }
  function placeStart() {
    // Below the title picture, which stands in rows 72 to 124.
    startButton.style.left = `${rect.x + rect.w / 2}px`;
    startButton.style.top = `${rect.y + rect.h * 0.8}px`;
  }
  window.addEventListener('resize', layout);

  function status(text) { statusLine.textContent = text; }

  // --- full screen, screenshots, keys ---
  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) {
      stage.requestFullscreen().then(() => {
        // Escape ends the show, as on the PC; holding it leaves full screen.
        if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock(['Escape']).catch(() => {});
      }).catch(() => {});
    }
  }

  // The worker encodes the picture on the canvas, as the window's F12 would.
  function screenshot() {
    if (!shown || pngWaiting) return;
    if (shown.mode !== 0x13) { status('No picture to save in text mode'); return; }
    pngWaiting = true;
    show.postMessage({ png: { vram: shown.vram, dac: shown.dac, at: shown.at } });
  }
  function save(bytes, name) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    status(`Saved ${name}`);
  }

  // PC scan codes (set 1) of the keys a viewer might press; S is the screenshot key here.
  const SCAN = {
    Escape: 0x01, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06, Digit6: 0x07,
    Digit7: 0x08, Digit8: 0x09, Digit9: 0x0A, Digit0: 0x0B, Backspace: 0x0E, Tab: 0x0F, KeyQ: 0x10,
    KeyW: 0x11, Enter: 0x1C, ControlLeft: 0x1D, KeyA: 0x1E, KeyD: 0x20, ShiftLeft: 0x2A,
    ShiftRight: 0x36, AltLeft: 0x38, Space: 0x39, F1: 0x3B, ArrowUp: 0x48, ArrowLeft: 0x4B,
    ArrowRight: 0x4D, ArrowDown: 0x50,
  };
  const onKey = own((e) => {
    const down = e.type === 'keydown';
    if (down && e.key === 'Enter' && e.altKey) {
      e.preventDefault();
      toggleFullScreen();
      return;
    }
    // F12 as in the window, where the browser leaves it to the page; S everywhere.
    if ((e.code === 'KeyS' && !e.ctrlKey && !e.metaKey && !e.altKey) || e.code === 'F12') {
      e.preventDefault();
      if (down && !e.repeat) screenshot();
      return;
    }
    const code = SCAN[e.code];
    if (!code || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    if (e.repeat || phase === 'paused' || phase === 'ended' || phase === 'loading') return;
    show.postMessage({ key: down ? code : code | 0x80 });
  });
  window.addEventListener('keydown', onKey);
  window.addEventListener('keyup', onKey);
  stage.addEventListener('dblclick', (e) => { if (e.target === screen || e.target === textCanvas || e.target === stage) toggleFullScreen(); });
  $('full').addEventListener('click', toggleFullScreen);
  $('shot').addEventListener('click', screenshot);
  startButton.addEventListener('click', start);

  // --- what tests and curious viewers can read ---
  window.fixedpoint = {
    ready: () => ready,
    phase: () => phase,
    // The picture now on the canvas: 64,000 palette indices and the 256 DAC entries (6-bit).
    screen: () => (shown ? Array.from(shown.vram) : []),
    palette: () => (shown ? Array.from(shown.dac) : []),
    mode: () => (shown ? shown.mode : -1),
    text: () => text,
    // Machine seconds since power-on: how far the show has run, and the picture shown.
    now: () => showNow,
    shownAt: () => (shown ? shown.at / PIT_HZ : 0),
    // The clock in machine seconds: what is being played now, and what the viewer hears now.
    clock: () => ({ at: clock.at(performance.now()), heard: clock.heard(performance.now()) }),
    // Own work is in ms; `longest` and `workerLongest` give the longest stretch of it in each
    // second of show time, on the page's main thread and in the worker.
    stats: () => Object.assign(JSON.parse(JSON.stringify(stats)), {
      now: performance.now(), pictures: received, dropped, bias: pace.bias, refresh: pace.refresh,
      clock: clock.kind, latency: clock.ac ? clock.latency() : 0,
    }),
    // With #keep-sound: the sound the worklet received for the first seconds (16-bit stereo),
    // from the machine's audio frame `first` on; keptSlice gives it in pieces, as base64.
    kept: () => new Promise((resolve) => {
      if (clock.kind !== 'audio') { resolve(null); return; }
      keptWaiting = (m) => {
        keptSound = new Uint8Array(m.kept.buffer);
        resolve({ first: clock.f0 + (m.from - clock.c0), frames: m.kept.length / 2 });
      };
      show.postMessage({ kept: true });
    }),
    keptSlice: (frame, frames) => {
      const bytes = keptSound.subarray(4 * frame, 4 * (frame + frames));
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    },
  };

  layout();
  if (options.bench) {
    phase = 'bench';
    status('Running the show flat out…');
    requestAnimationFrame(frame);
  } else if (options.seek > 0 || options.paused) {
    phase = 'seeking';
  }
  show = new Worker(document.currentScript.src);
  show.onmessage = fromShow;
  show.onerror = (e) => status(`Cannot start: ${e.message || 'the show did not load'}`);
  show.postMessage({ run: { seek: options.seek, paused: options.paused, bench: options.bench, origin: performance.timeOrigin } });

  // --- the show, in its worker ---
  function showWorker() {
    let M = null;
    let run = null;               // the page's options
    let phase = 'loading';        // loading, title, seeking, playing, paused, bench, ended
    let pending = null;           // resumes the show, while it waits
    let limit = 0;                // ticks, as last given
    let workStart = null;
    let port = null;              // the audio worklet's
    const clock = { kind: 'none', m0: 0, p0: 0, c0: 0, f0: 0, offset: 0 };
    const work = { longest: {}, lastShowTime: -1, sentAt: 0, toldAt: 0, turnEnded: 0, heldUp: [] };
    const pageNow = () => performance.timeOrigin + performance.now() - run.origin;

    function limitNow() {
      switch (phase) {
        case 'loading': case 'bench': return NEVER;
        // Held: the show stops itself at the first retrace from the moment on.
        case 'seeking': return run.paused ? NEVER : Math.floor(run.seek * PIT_HZ);
        case 'playing': return Math.floor((clockAt(clock, pageNow()) + LEAD) * PIT_HZ);
        default: return limit;
      }
    }

    function resume() {
      if (!pending) return;
      // A long wait for this turn after a short stretch of work: the browser or the machine
      // held the worker up.
      const t = performance.now();
      if (phase === 'playing' && work.turnEnded && t - work.turnEnded > 50) work.heldUp.push([pageNow(), t - work.turnEnded]);
      const r = pending;
      pending = null;
      limit = limitNow();
      workStart = performance.now();
      r(limit);
    }
    const soonChannel = new MessageChannel();
    soonChannel.port1.onmessage = resume;
    const soon = () => soonChannel.port2.postMessage(0);
    let timer = 0;
    const later = () => { if (!timer) timer = setTimeout(() => { timer = 0; resume(); }, TURN_MS); };

    // Called by the show when it has to wait.
    function showWaits() {
      if (workStart !== null && phase === 'playing') {
        const ms = performance.now() - workStart;
        const second = Math.floor(work.lastShowTime);
        work.longest[second] = Math.max(work.longest[second] || 0, ms);
      }
      workStart = null;
      work.turnEnded = performance.now();
      sendSound();
      sendPictures(false);
      if (phase === 'loading' && M._fp_at_title()) {
        phase = 'title';
        self.postMessage({ phase });
      } else if (phase === 'seeking') {
        const now = M._fp_now();
        self.postMessage({ progress: Math.min(100, Math.floor(100 * now / PIT_HZ / run.seek)) });
        if (run.paused ? M._fp_reached_seek() : now >= run.seek * PIT_HZ) {
          if (run.paused) {
            phase = 'paused';
            self.postMessage({ phase });
          } else {
            play({ kind: 'wall', m0: now / PIT_HZ, p0: pageNow() });
          }
        }
      }
      return new Promise((r) => {
        pending = r;
        const early = M._fp_now() < limit;  // it gave the worker a turn within its limit
        if (phase === 'loading' || phase === 'seeking' || phase === 'bench' || (phase === 'playing' && early)) soon();
        else if (phase === 'playing') later();
      });
    }

    function play(c) {
      Object.assign(clock, c);
      phase = 'playing';
      self.postMessage({ phase, clock: c });
      resume();
    }

    // Every finished picture goes to the page, with its moment; flat out, only one now and then.
    function sendPictures(all) {
      const pictures = [], transfer = [];
      while (M._fp_next()) {
        if (phase === 'bench' && !all && performance.now() - work.sentAt < 100) continue;
        work.sentAt = performance.now();
        const p = {
          at: M._fp_picture_at(), showTime: M._fp_picture_show_time(), mode: M._fp_picture_mode(),
          vram: M.HEAPU8.slice(M._fp_picture_vram(), M._fp_picture_vram() + 64000),
          dac: M.HEAPU8.slice(M._fp_picture_dac(), M._fp_picture_dac() + 768),
          rgba: M.HEAPU8.slice(M._fp_rgba(), M._fp_rgba() + 256000).buffer,
          text: M._fp_picture_mode() === 0x13 ? '' : M.UTF8ToString(M._fp_text()),
        };
        work.lastShowTime = p.showTime;
        pictures.push(p);
        transfer.push(p.rgba, p.vram.buffer, p.dac.buffer);
      }
      // The page hears how far the show has got at least every 50 ms, pictures or not.
      if (!pictures.length && performance.now() - work.toldAt < 50) return;
      work.toldAt = performance.now();
      self.postMessage({
        pictures, now: M._fp_now() / PIT_HZ, received: M._fp_pictures(), dropped: M._fp_dropped(),
        longest: work.longest, heldUp: work.heldUp,
      }, transfer);
      work.longest = {};
      work.heldUp = [];
    }

    function sendSound() {
      const n = M._fp_audio_frames();
      if (!n) return;
      if (port) {
        const p = M._fp_audio_data() >> 1;
        const data = M.HEAP16.slice(p, p + 2 * n);
        port.postMessage({ at: M._fp_audio_first() - clock.f0 + clock.c0, data }, [data.buffer]);
      }
      M._fp_audio_collected();
    }

    function fromWorklet(e) {
      const m = e.data;
      if (m.frame !== undefined) {
        self.postMessage({ sound: { missing: m.missing, late: m.late } });
        // The sound's blocks keep the show fed even where the worker's timers are held back.
        if (phase === 'playing') resume();
      } else if (m.kept) {
        self.postMessage(m, [m.kept.buffer]);
      }
    }

    self.onmessage = (e) => {
      const m = e.data;
      if (m.run) {
        run = m.run;
        load();
      } else if (m.offset !== undefined) {
        clock.offset = m.offset;
      } else if (m.start && phase === 'title') {
        M._fp_start();
        if (m.start.port) {
          port = m.start.port;
          port.onmessage = fromWorklet;
          M._fp_collect_audio(1);
          clock.offset = m.start.offset;
          play({ kind: 'audio', c0: m.start.c0, f0: M._fp_audio_first() });
        } else {
          play({ kind: 'wall', m0: M._fp_now() / PIT_HZ, p0: pageNow() });
        }
      } else if (m.key !== undefined && M && phase !== 'paused' && phase !== 'ended') {
        M._fp_key(m.key);
      } else if (m.png) {
        M.HEAPU8.set(m.png.vram, M._fp_save_vram());
        M.HEAPU8.set(m.png.dac, M._fp_save_dac());
        const n = M._fp_png(m.png.at), p = M._fp_png_data();
        const bytes = M.HEAPU8.slice(p, p + n);
        self.postMessage({ png: { bytes, name: M.UTF8ToString(M._fp_png_name()) } }, [bytes.buffer]);
      } else if (m.kept && port) {
        port.postMessage({ kept: true });
      }
    };

    function load() {
      createFixedPoint({ fixedpointWait: showWaits, fixedpointBusy: () => {
        const budget = phase === 'playing' ? BUDGET_MS : FLAT_OUT_BUDGET_MS;
        return workStart !== null && performance.now() - workStart > budget ? 1 : 0;
      } }).then((module) => {
        M = module;
        if (run.bench) phase = 'bench';
        else if (run.seek > 0 || run.paused) phase = 'seeking';
        const began = performance.now();
        M.ccall('fp_run', 'number', ['number', 'number', 'number'],
                [run.seek, run.paused ? 1 : 0, run.bench || phase === 'seeking' ? 0 : 1], { async: true })
          .then(() => {
            const bench = phase === 'bench'
              ? { wallSeconds: (performance.now() - began) / 1000, showSeconds: M._fp_now() / PIT_HZ } : null;
            sendPictures(true);
            phase = 'ended';
            self.postMessage({ ended: { bench, text: M.UTF8ToString(M._fp_text()) } });
          }, (e) => self.postMessage({ failed: `The show stopped: ${e.message || e}` }));
      }, (e) => self.postMessage({ failed: `Cannot start: ${e.message || e}` }));
    }
  }
})();
