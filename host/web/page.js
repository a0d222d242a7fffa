// The page around the show: canvas, start button, keys, full screen, screenshots, the clock that
// paces the show, the sound's way to the worklet, and what tests read (window.fixedpoint).
//
// The show runs inside fp_run and hands control back whenever it would pass its limit. The page
// resumes it from the next animation frame (or, while the tab is hidden, from the worklet's
// messages) with a new limit: the clock now plus a lead. Once sound runs, the clock is the audio
// context's; each picture is shown when the sound of its moment reaches the listener.
(function () {
  'use strict';
  const PIT_HZ = 1193182, AUDIO_HZ = 44100;
  // Seconds the show may run ahead of its clock: the worklet holds this much sound, enough for
  // a stall of the page (a long garbage collection) to pass unheard. Pictures still wait for
  // their moment, so the lead delays only what a key does.
  const LEAD = 0.2;
  const START_MARGIN = 0.03;    // seconds between the start and the first sound
  const BUDGET_MS = 8;          // longest stretch of work in real time before the page gets a turn
  const FLAT_OUT_BUDGET_MS = 50;
  const NEVER = 1e15;           // a limit in ticks beyond any show
  const KEEP_SECONDS = 10;      // #keep-sound: how much of what it received the worklet keeps

  const $ = (id) => document.getElementById(id);
  const stage = $('stage'), screen = $('screen'), textCanvas = $('text');
  const startButton = $('start'), statusLine = $('status');
  const g = screen.getContext('2d', { alpha: false });
  const picture = g.createImageData(320, 200);

  // #t=SECONDS[,paused], #bench, #keep-sound, in any order, comma-separated.
  const options = { seek: 0, paused: false, bench: false, keep: false };
  for (const part of location.hash.replace(/^#/, '').split(/[,&]/)) {
    const m = /^t=(\d+(?:\.\d+)?)$/.exec(part);
    if (m) options.seek = Number(m[1]);
    else if (part === 'paused') options.paused = true;
    else if (part === 'bench') options.bench = true;
    else if (part === 'keep-sound') options.keep = true;
  }
  const seeking = options.seek > 0 || options.paused;
  // A new moment typed into the address starts the page again from it.
  window.addEventListener('hashchange', () => location.reload());

  let M = null;                 // the module
  let phase = 'loading';        // loading, title, seeking, playing, paused, bench, ended
  let ready = false;
  let showEnded = false;
  let pending = null;           // resumes the show, while it waits
  let limit = 0;                // ticks, as last given
  let workStart = null;
  const stats = { busyMs: 0, since: 0, presented: [], missing: 0, late: 0, glitches: [], jumps: [], gaps: [], hiddenWakes: 0, bench: null };

  // --- the clock: machine seconds against performance.now() ---
  const clock = {
    kind: 'none',               // none, wall, audio
    // wall: machine seconds m0 at performance time p0
    m0: 0, p0: 0,
    // audio: context frame c0 plays machine frame f0; offset = context seconds - performance seconds
    ac: null, node: null, c0: 0, f0: 0, offset: 0, offsetSet: false,
    // Machine seconds whose sound the context is making at performance time p.
    at(p) {
      if (this.kind === 'wall') return this.m0 + (p - this.p0) / 1000;
      if (this.kind === 'audio') return ((p / 1000 + this.offset) * AUDIO_HZ - this.c0 + this.f0) / AUDIO_HZ;
      return 0;
    },
    // Machine seconds that the viewer hears at p: pictures wait for it.
    heard(p) {
      return this.kind === 'audio' ? this.at(p) - this.latency() : this.at(p);
    },
    latency() { return (this.ac.baseLatency || 0) + (this.ac.outputLatency || 0); },
    // The context's own reading of when its output is heard, in the page's time, is steady to a
    // tenth of a millisecond; its current time moves in blocks of some 10 ms. A slow average of
    // the offset from the page's clock follows the device; a jump (the tab was hidden, the
    // device stalled) is taken at once.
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
    },
  };

  function limitNow() {
    switch (phase) {
      case 'loading': case 'bench': return NEVER;
      // Held: the show stops itself at the first retrace from the moment on.
      case 'seeking': return options.paused ? NEVER : Math.floor(options.seek * PIT_HZ);
      case 'playing': return Math.floor((clock.at(performance.now()) + LEAD) * PIT_HZ);
      default: return limit;
    }
  }

  let lastResume = 0;
  function resume() {
    if (!pending) return;
    const t = performance.now();
    if (phase === 'playing' && lastResume && t - lastResume > 50) stats.gaps.push([t - stats.since, t - lastResume]);
    lastResume = t;
    const r = pending;
    pending = null;
    limit = limitNow();
    workStart = performance.now();
    r(limit);
  }
  const soonChannel = new MessageChannel();
  soonChannel.port1.onmessage = resume;
  const soon = () => soonChannel.port2.postMessage(0);

  // Called by the show when it has to wait.
  function showWaits() {
    const now = performance.now();
    if (workStart !== null && phase !== 'bench' && phase !== 'seeking') stats.busyMs += now - workStart;
    workStart = null;
    sendSound();
    if (phase === 'loading' && M._fp_at_title()) {
      phase = 'title';
      present(NEVER);
      placeStart();
      startButton.hidden = false;
      startButton.focus();
      status('');
      ready = true;
    } else if (phase === 'seeking') {
      status(`Going to ${options.seek} s… ${Math.min(100, Math.floor(100 * M._fp_now() / PIT_HZ / options.seek))}%`);
      if (options.paused ? M._fp_reached_seek() : M._fp_now() >= options.seek * PIT_HZ) {
        if (options.paused) {
          phase = 'paused';
          present(NEVER);
          status(`Held at ${options.seek} s`);
          ready = true;
        } else {
          phase = 'playing';
          clock.kind = 'wall';
          clock.m0 = M._fp_now() / PIT_HZ;
          clock.p0 = performance.now();
          stats.since = clock.p0;
          status('');
          requestAnimationFrame(frame);
        }
      }
    }
    return new Promise((r) => {
      pending = r;
      const early = M._fp_now() < limit;  // it gave the page a turn within its limit
      if (phase === 'loading' || phase === 'seeking' || phase === 'bench' || (phase === 'playing' && early)) soon();
    });
  }

  // --- pictures ---
  function present(dueTicks) {
    if (!M._fp_take(dueTicks)) return false;
    if (M._fp_shown_mode() === 0x13) {
      const p = M._fp_rgba();
      picture.data.set(M.HEAPU8.subarray(p, p + 256000));
      g.putImageData(picture, 0, 0);
      screen.style.display = '';
      textCanvas.style.display = 'none';
    } else {
      drawText(M.UTF8ToString(M._fp_text()));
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
    const past = 1000 * (heard - M._fp_shown_at() / PIT_HZ) + pace.bias;  // 0 to one refresh
    const half = pace.refresh / 2;
    pace.bias = Math.max(-half, Math.min(half, pace.bias + 0.05 * (half - past)));
    return true;
  }

  function frame(ts) {
    const t0 = performance.now();
    if (phase === 'playing') {
      clock.sample();
      if (pick(ts)) {
        stats.presented.push([ts, M._fp_shown_show_time()]);
        ready = true;
      }
      if (showEnded && M._fp_shown_mode() !== 0x13) finish();
    } else if (phase === 'bench' && M) {
      present(M._fp_now());
    }
    if (workStart === null && phase !== 'bench' && phase !== 'seeking') stats.busyMs += performance.now() - t0;
    if (phase === 'playing') resume();
    if (phase !== 'ended' && phase !== 'paused') requestAnimationFrame(frame);
  }

  function finish() {
    phase = 'ended';
    ready = true;
    if (clock.ac) setTimeout(() => clock.ac.close(), 500);
  }

  // --- sound ---
  function sendSound() {
    const n = M._fp_audio_frames();
    if (!n) return;
    if (clock.kind === 'audio') {
      const p = M._fp_audio_data() >> 1;
      const data = M.HEAP16.slice(p, p + 2 * n);
      const at = M._fp_audio_first() - clock.f0 + clock.c0;
      clock.node.port.postMessage({ at, data }, [data.buffer]);
    }
    M._fp_audio_collected();
  }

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
    node.port.onmessage = (e) => {
      const m = e.data;
      if (m.frame !== undefined) {
        if (m.missing !== stats.missing || m.late !== stats.late) {
          stats.glitches.push([performance.now() - stats.since, m.missing, m.late]);
        }
        stats.missing = m.missing;
        stats.late = m.late;
        // Animation frames stop in a hidden tab; the sound's blocks go on and keep the show fed.
        if (document.hidden && phase === 'playing') {
          ++stats.hiddenWakes;
          resume();
        }
      } else if (m.kept && keptWaiting) {
        keptWaiting(m);
        keptWaiting = null;
      }
    };
    return { ac, node };
  }
  let keptWaiting = null, keptSound = null;

  async function start() {
    if (phase !== 'title') return;
    startButton.hidden = true;
    phase = 'starting';
    let sound = null;
    try {
      sound = await startSound();
    } catch (e) {
      status(`No sound: ${e.message || e}`);
    }
    M._fp_start();
    if (sound) {
      M._fp_collect_audio(1);
      clock.kind = 'audio';
      clock.ac = sound.ac;
      clock.node = sound.node;
      clock.f0 = M._fp_audio_first();
      clock.c0 = Math.ceil((sound.ac.currentTime + START_MARGIN) * AUDIO_HZ);
      clock.offsetSet = false;
      clock.sample();
    } else {
      clock.kind = 'wall';
      clock.m0 = M._fp_now() / PIT_HZ;
      clock.p0 = performance.now();
    }
    phase = 'playing';
    stats.since = performance.now();
    resume();
    requestAnimationFrame(frame);
  }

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

  function screenshot() {
    if (!M || !M._fp_pictures()) return;
    const n = M._fp_png();
    if (!n) { status('No picture to save in text mode'); return; }
    const p = M._fp_png_data();
    const name = M.UTF8ToString(M._fp_png_name());
    const url = URL.createObjectURL(new Blob([M.HEAPU8.slice(p, p + n)], { type: 'image/png' }));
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
  function onKey(e) {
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
    if (e.repeat || !M || phase === 'paused' || phase === 'ended' || phase === 'loading') return;
    M._fp_key(down ? code : code | 0x80);
  }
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
    screen: () => (M && M._fp_pictures() > 0 ? Array.from(M.HEAPU8.subarray(M._fp_shown_vram(), M._fp_shown_vram() + 64000)) : []),
    palette: () => (M && M._fp_pictures() > 0 ? Array.from(M.HEAPU8.subarray(M._fp_shown_dac(), M._fp_shown_dac() + 768)) : []),
    mode: () => (M && M._fp_pictures() > 0 ? M._fp_shown_mode() : -1),
    text: () => (M ? M.UTF8ToString(M._fp_text()) : ''),
    // Machine seconds since power-on: how far the show has run, and the picture shown.
    now: () => (M ? M._fp_now() / PIT_HZ : 0),
    shownAt: () => (M ? M._fp_shown_at() / PIT_HZ : 0),
    // The clock in machine seconds: what is being played now, and what the viewer hears now.
    clock: () => ({ at: clock.at(performance.now()), heard: clock.heard(performance.now()) }),
    stats: () => ({
      busyMs: stats.busyMs, since: stats.since, now: performance.now(), presented: stats.presented.slice(),
      pictures: M ? M._fp_pictures() : 0, passedOver: M ? M._fp_passed_over() : 0,
      passedOverLong: M ? M._fp_passed_over_long() : 0, dropped: M ? M._fp_dropped() : 0,
      missing: stats.missing, late: stats.late, glitches: stats.glitches.slice(), jumps: stats.jumps.slice(), gaps: stats.gaps.slice(), hiddenWakes: stats.hiddenWakes, bias: pace.bias, refresh: pace.refresh, clock: clock.kind,
      latency: clock.ac ? clock.latency() : 0,
      bench: stats.bench,
    }),
    // With #keep-sound: the sound the worklet received for the first seconds (16-bit stereo),
    // from the machine's audio frame `first` on; keptSlice gives it in pieces, as base64.
    kept: () => new Promise((resolve) => {
      if (!clock.node) { resolve(null); return; }
      keptWaiting = (m) => {
        keptSound = new Uint8Array(m.kept.buffer);
        resolve({ first: clock.f0 + (m.from - clock.c0), frames: m.kept.length / 2 });
      };
      clock.node.port.postMessage({ kept: true });
    }),
    keptSlice: (frame, frames) => {
      const bytes = keptSound.subarray(4 * frame, 4 * (frame + frames));
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    },
  };

  layout();
  createFixedPoint({ fixedpointWait: showWaits, fixedpointBusy: () => {
    const budget = phase === 'playing' ? BUDGET_MS : FLAT_OUT_BUDGET_MS;
    return workStart !== null && performance.now() - workStart > budget ? 1 : 0;
  } }).then((module) => {
    M = module;
    if (options.bench) {
      phase = 'bench';
      status('Running the show flat out…');
      requestAnimationFrame(frame);
    } else if (seeking) {
      phase = 'seeking';
    }
    const began = performance.now();
    M.ccall('fp_run', 'number', ['number', 'number', 'number'],
            [options.seek, options.paused ? 1 : 0, options.bench || seeking ? 0 : 1], { async: true })
      .then(() => {
        showEnded = true;
        if (phase === 'bench') {
          const wall = (performance.now() - began) / 1000, show = M._fp_now() / PIT_HZ;
          stats.bench = { wallSeconds: wall, showSeconds: show };
          present(NEVER);
          status(`Flat out: ${show.toFixed(1)} s of show in ${wall.toFixed(2)} s (${(show / wall).toFixed(1)} times real time)`);
          finish();
        } else if (phase !== 'playing') {
          present(NEVER);
          finish();
        }
      }, (e) => status(`The show stopped: ${e.message || e}`));
  }, (e) => status(`Cannot start: ${e.message || e}`));
})();
