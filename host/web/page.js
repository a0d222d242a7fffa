// The page around the show, in two halves in one file. The page itself (canvas, controls, keys,
// full screen, screenshots, the clock, what tests read as window.fixedpoint) runs on the main
// thread; the show runs in a worker started from this same file, so that its work, however long
// a stretch of it, never holds up a picture, a key or the sound. A second worker runs the whole
// show once, headless, to learn when its parts begin, for the seek bar's marks and the previous
// and next scene.
//
// The show runs inside fp_run and hands control back whenever it would pass its limit. The
// worker resumes it with a new limit, the clock now plus a lead, sends each finished picture to
// the page with its moment, and the mixed sound straight to the audio worklet. Once sound runs,
// the clock is the audio context's; the page shows each picture when the sound of its moment
// reaches the listener.
//
// What a command does (play, pause, seek, the next scene, volume) is the transport's to decide
// (host/transport.cpp, asked through the module): the worker asks it and carries out its answer.
// A seek forward runs the emulated PC ahead; a seek back starts a fresh instance of the module,
// power-on, and runs it ahead.
(function () {
  'use strict';
  const PIT_HZ = 1193182, AUDIO_HZ = 44100;
  // Seconds the show may run ahead of its clock: the worklet holds this much sound, enough for
  // a stall of the worker to pass unheard. Pictures still wait for their moment, so the lead
  // delays only what a key does.
  const LEAD = 0.2;
  // Seconds between the click and the first sound: time for the worker to make it and the
  // worklet to get it. After a seek the sound of its picture is made already.
  const START_MARGIN = 0.1;
  const SEEK_MARGIN = 0.04;
  // Instances of the show kept where a power-on left them: a later seek runs ahead from the
  // nearest one before its target instead of from power-on or from further back.
  const SPARES = 3;
  const SOUND_START_MS = 3000;  // an audio context not running by then is given up for now
  const BUDGET_MS = 8;          // longest stretch of the show's work before the worker reads its messages
  const FLAT_OUT_BUDGET_MS = 50;
  const TURN_MS = 10;           // how often the worker moves the show along while it plays
  const NEVER = 1e15;           // a limit in ticks beyond any show
  const KEEP_SECONDS = 10;      // #keep-sound: how much of what it received the worklet keeps
  const IDLE_MS = 2500;         // the controls and the pointer hide after this long untouched
  const NOTE_MS = 4000;         // how long a passing note ("Saved ...") stays
  const SITE = 'put all five files of the site (index.html, fixedpoint.js, fixedpoint.wasm, worklet.js, icon.png) in one folder';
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

  // "2:05" for 125.4 s; links keep hundredths ("2:05.4").
  function clockText(s, exact) {
    s = Math.max(0, s);
    const m = Math.floor(s / 60), rest = s - 60 * m;
    const whole = Math.floor(exact ? rest : rest + 1e-9);
    let text = `${m}:${String(whole).padStart(2, '0')}`;
    if (exact) {
      // Down, never up: a link's moment must not pass the picture it was copied at.
      const hundredths = Math.floor(100 * (rest - whole) + 1e-6);
      if (hundredths) text += `.${String(hundredths).padStart(2, '0')}`.replace(/0$/, '');
    }
    return text;
  }

  // A moment as a link gives it: 120, 120s, 2:00, 1:02:03, 2m0s, 1h2m. Null if it is none.
  function parseMoment(v) {
    let m = /^(\d+(?:\.\d+)?)s?$/.exec(v);
    if (m) return Number(m[1]);
    m = /^(?:(\d+):)?(\d+):(\d{2}(?:\.\d+)?)$/.exec(v);
    if (m) return 3600 * Number(m[1] || 0) + 60 * Number(m[2]) + Number(m[3]);
    m = /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d+(?:\.\d+)?)s)?$/.exec(v);
    if (m && (m[1] || m[2] || m[3])) return 3600 * Number(m[1] || 0) + 60 * Number(m[2] || 0) + Number(m[3] || 0);
    return null;
  }

  // #t=MOMENT[,paused], #bench, #keep-sound, in any order, comma-separated; for the tests,
  // #stall=SECONDS blocks the page's main thread for 100 ms once the show gets there, and
  // #stall-worker=SECONDS the show's worker for 300 ms.
  function readAddress() {
    const o = { seek: 0, named: false, unread: null, paused: false, bench: false, keep: false, stall: -1, stallWorker: -1 };
    let hash = location.hash.replace(/^#/, '');
    try {
      hash = decodeURIComponent(hash);
    } catch (e) { /* read as it stands */ }
    for (const part of hash.split(/[,&]/)) {
      const m = /^(t|stall|stall-worker)=(.*)$/.exec(part);
      if (m && m[1] === 't') {
        const s = parseMoment(m[2].trim());
        o.named = true;
        if (s === null) o.unread = m[2];
        else o.seek = s;
      } else if (m && m[1] === 'stall') o.stall = Number(m[2]);
      else if (m) o.stallWorker = Number(m[2]);
      else if (part === 'paused') o.paused = true;
      else if (part === 'bench') o.bench = true;
      else if (part === 'keep-sound') o.keep = true;
    }
    return o;
  }

  const $ = (id) => document.getElementById(id);
  const stage = $('stage'), screen = $('screen'), textCanvas = $('text');
  const begin = $('begin'), startButton = $('start'), end = $('end'), againButton = $('again');
  const bar = $('bar'), playButton = $('play'), seekBar = $('seek'), marks = $('marks'), timeText = $('time');
  const muteButton = $('mute'), volumeBar = $('volume');
  const notice = $('notice'), noticeText = $('notice-text'), unmuteButton = $('unmute');
  const statusLine = $('status');
  const g = screen.getContext('2d', { alpha: false });
  const options = readAddress();

  let show = null;              // the worker
  let phase = 'loading';        // loading, title, starting, playing, paused, seeking, ended, bench, failed
  let transport = { state: 'playing', volume: 100, muted: false, target: 0 };
  let started = false;          // the viewer has clicked Start (or the show was held by its address)
  let ready = false;
  let gen = 0;                  // the worker's count of seeks: pictures of older ones are not shown
  let seekSince = -1;           // when the command of the seek under way came
  let ran = null;               // how the worker's emulated PC got to it
  let showNow = 0;              // machine seconds the show has reached, as the worker last said
  let text = '';                // what the show printed in text mode
  let parts = null;             // seconds at which scenes 1 to 4 and the ending begin
  let partNames = [];
  let keys = {};                // KeyboardEvent.code: {command, by}
  let label = '';
  let copied = '';
  const waiting = [];           // pictures from the worker not yet shown, oldest first
  let shown = null;             // the picture on the canvas
  let received = 0, dropped = 0;
  const stats = {
    busyMs: 0, since: 0, presented: [], missing: 0, late: 0, glitches: [], jumps: [], gaps: [],
    passedOver: 0, passedOverLong: 0, passedOverOwn: 0, passedOverLate: 0, idleGaps: [], workerHeldUp: [], longest: {},
    workerLongest: {}, workerStretches: [], bench: null, seeks: [],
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
    kind: 'none', m0: 0, p0: 0, c0: 0, f0: 0, offset: 0, until: Infinity, offsetSet: false, ac: null, gain: null,
    at(p) { return clockAt(this, p); },
    // Machine seconds that the viewer hears at p: pictures wait for it. Paused, it stops where
    // the emulated PC stopped.
    heard(p) { return Math.min(this.until, this.kind === 'audio' ? this.at(p) - this.latency() : this.at(p)); },
    latency() { return (this.ac.baseLatency || 0) + (this.ac.outputLatency || 0); },
    // The context's own reading of when its output is heard, in the page's time, is steady to a
    // tenth of a millisecond; its current time moves in blocks of some 10 ms. A slow average of
    // the offset from the page's clock follows the device; a jump (the tab was hidden, the
    // device stalled) is taken at once. The worker paces the show by the same clock.
    sample() {
      if (!this.ac || this.ac.state !== 'running') return;
      const t = this.ac.getOutputTimestamp ? this.ac.getOutputTimestamp() : null;
      const s = t && t.contextTime > 0
        ? t.contextTime + this.latency() - t.performanceTime / 1000
        : this.ac.currentTime - performance.now() / 1000;
      if (!this.offsetSet || Math.abs(s - this.offset) > 0.05) {
        if (this.offsetSet && this.kind === 'audio') stats.jumps.push([performance.now() - stats.since, 1000 * (s - this.offset)]);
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
        if (p.gen < gen) continue;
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
      for (const [when, ms] of m.stretches) stats.workerStretches.push([when - stats.since, ms]);
      for (const [second, ms] of Object.entries(m.longest)) {
        stats.workerLongest[second] = Math.max(stats.workerLongest[second] || 0, ms);
      }
    }
    if (m.keys) {
      keys = m.keys;
      partNames = m.partNames;
    }
    if (m.part !== undefined) {
      for (const p of waiting) if (p.at <= m.at && p.part === undefined) p.part = m.part;
      if (shown && shown.at <= m.at && shown.part === undefined) {
        shown.part = m.part;
        nameScene();
      }
    }
    if (m.clock) Object.assign(clock, m.clock);
    if (m.seeking) {
      gen = m.seeking.gen;
      seekSince = m.seeking.since;
      waiting.length = 0;
      if (m.seeking.target > 0) status(`Going to ${clockText(m.seeking.target)}…`);
    }
    if (m.ran) ran = m.ran;
    if (m.transport) setTransport(m.transport);
    if (m.progress !== undefined && phase === 'seeking') {
      status(`Going to ${clockText(transport.target)}… ${m.progress}%`);
    }
    if (m.phase === 'title') {
      phase = 'title';
      present(NEVER);
      showBegin();
      ready = true;
    } else if (m.phase === 'playing') {
      if (!stats.since) stats.since = performance.now();
      requestFrame();
    } else if (m.ended) {
      text = m.ended.text;
      if (phase === 'bench') {
        stats.bench = m.ended.bench;
        const { showSeconds: s, wallSeconds: w } = stats.bench;
        present(NEVER);
        status(`Flat out: ${s.toFixed(1)} s of show in ${w.toFixed(2)} s (${(s / w).toFixed(1)} times real time)`);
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
      fail(m.failed);
    }
  });

  // The transport's state, as the worker's module decided it.
  function setTransport(t) {
    const was = transport.state;
    transport = t;
    if (t.state === 'seeking') {
      phase = 'seeking';
    } else if (t.state === 'playing' || t.state === 'paused') {
      if (phase === 'starting' || was === 'seeking') status('');
      phase = t.state;
    } else if (t.state === 'ended' && phase !== 'bench') {
      // The ending comes on screen with its moment: until then the show plays on.
      if (was === 'seeking') status('');
      if (shown && shown.mode !== 0x13) finish();
    }
    if (t.state !== 'ended') end.hidden = true;
    requestFrame();
    if (clock.gain) clock.gain.gain.value = t.muted ? 0 : t.volume / 100;
    updateBar();
  }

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
      stopBlink();
    } else {
      drawText(shown);
      screen.style.display = 'none';
      textCanvas.style.display = 'block';
    }
    if (seekSince >= 0 && shown.gen === gen) {
      stats.seeks.push({ target: transport.target, ms: performance.now() - seekSince, at: shown.at / PIT_HZ, ticks: shown.at,
                         ran: ran && ran.gen === gen ? ran : null });
      seekSince = -1;
    }
    nameScene();
    if (shown.mode !== 0x13 && transport.state === 'ended') finish();
    return true;
  }

  // The canvas is labelled with the scene on it, for screen readers.
  function nameScene() {
    if (shown.part === undefined || !partNames[shown.part] || partNames[shown.part] === label) return;
    label = partNames[shown.part];
    screen.setAttribute('aria-label', `Fixed Point: ${label}`);
  }

  // Text mode: the VGA's own picture of it, 720 x 400, with the cursor blinking every 16
  // refreshes as the VGA blinks it.
  let textPictures = null, blinkTimer = 0, cursorOn = true;
  function drawText(p) {
    textPictures = [new ImageData(new Uint8ClampedArray(p.textOn), 720, 400), new ImageData(new Uint8ClampedArray(p.textOff), 720, 400)];
    cursorOn = true;
    paintText();
    if (!blinkTimer) blinkTimer = setInterval(() => { cursorOn = !cursorOn; paintText(); }, 16000 / 70.086);
  }
  function paintText() { textCanvas.getContext('2d').putImageData(textPictures[cursorOn ? 0 : 1], 0, 0); }
  function stopBlink() {
    if (blinkTimer) clearInterval(blinkTimer);
    blinkTimer = 0;
  }

  // A picture is shown at the first display refresh from its moment on. Were its moment to fall
  // right at a refresh, the clock's smallest wobble would show some pictures a refresh early
  // and others a refresh late: a slow bias of up to half a refresh keeps the moments midway
  // between refreshes.
  const pace = { bias: 0, refresh: 1000 / 60, last: 0 };
  function pick(ts) {
    if (pace.last && ts - pace.last < 2 * pace.refresh) pace.refresh += 0.05 * (ts - pace.last - pace.refresh);
    pace.last = ts;
    const heard = clock.kind === 'none' ? NEVER : clock.heard(ts);
    // Held, the picture is the one of the moment where the show stopped, to the tick.
    const due = heard >= clock.until ? Math.floor(clock.until * PIT_HZ + 0.5) : Math.floor((heard + pace.bias / 1000) * PIT_HZ);
    if (!present(due)) return false;
    const past = 1000 * (heard - shown.at / PIT_HZ) + pace.bias;  // 0 to one refresh
    const half = pace.refresh / 2;
    if (Math.abs(past) < 10 * pace.refresh) pace.bias = Math.max(-half, Math.min(half, pace.bias + 0.05 * (half - past)));
    return true;
  }

  let lastFrame = 0, framing = false;
  const frame = own((ts) => {
    framing = false;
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
    } else {
      lastFrame = 0;
    }
    if (phase === 'bench') {
      present(NEVER);
    } else if (phase !== 'loading' && phase !== 'title' && phase !== 'failed') {
      clock.sample();
      if (pick(ts)) {
        if (phase === 'playing') stats.presented.push([ts, shown.showTime]);
        if (shown.gen === gen) ready = true;
      }
      updateBar();
    }
    ownSinceFrame = 0;
    if (phase !== 'ended' && phase !== 'failed') requestFrame();
  });
  function requestFrame() {
    if (framing) return;
    framing = true;
    requestAnimationFrame(frame);
  }

  function finish() {
    phase = 'ended';
    ready = true;
    status('');
    end.hidden = false;
    placeCards();
    againButton.focus({ preventScroll: true });
    showControls();
    updateBar();
  }

  function fail(sentence) {
    phase = 'failed';
    begin.hidden = true;
    status(sentence);
  }

  // --- sound ---
  // The audio context, its worklet and a volume, or why not. A context that has not started
  // within SOUND_START_MS (a browser without a sound device may never start it) is closed.
  async function startSound() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) throw new Error('This browser has no Web Audio, so the show plays without sound.');
    const ac = new Context({ sampleRate: AUDIO_HZ, latencyHint: 'interactive' });
    const running = ac.state === 'running' ? Promise.resolve() : ac.resume();
    const late = new Promise((resolve) => setTimeout(resolve, SOUND_START_MS));
    await Promise.race([running, late]);
    if (ac.state !== 'running') {
      ac.close().catch(() => {});
      const e = new Error('The browser has not started the sound, so the show plays muted.');
      e.retry = true;
      throw e;
    }
    try {
      await ac.audioWorklet.addModule('worklet.js');
    } catch (e) {
      ac.close().catch(() => {});
      throw new Error(`worklet.js did not load, so the show plays without sound: ${SITE}.`);
    }
    const node = new AudioWorkletNode(ac, 'fixedpoint-output', {
      numberOfInputs: 0, outputChannelCount: [2],
      processorOptions: { keep: options.keep ? KEEP_SECONDS * AUDIO_HZ : 0 },
    });
    const gain = ac.createGain();
    gain.gain.value = transport.muted ? 0 : transport.volume / 100;
    node.connect(gain).connect(ac.destination);
    return { ac, node, gain };
  }

  function useSound(sound) {
    clock.ac = sound.ac;
    clock.gain = sound.gain;
    clock.offsetSet = false;
    clock.sample();
    notice.hidden = true;
  }

  function noSound(e) {
    soundRefused = !e.retry;
    noticeText.textContent = e.message || String(e);
    unmuteButton.hidden = !e.retry;
    notice.hidden = false;
  }

  // The viewer asked for sound: a click or key, so the browser lets a context start.
  let soundStarting = false, soundRefused = false;
  async function soundNow() {
    if (clock.ac || soundStarting || soundRefused || !started) return;
    soundStarting = true;
    try {
      const sound = await startSound();
      useSound(sound);
      show.postMessage({ sound: { port: sound.node.port, offset: clock.offset } }, [sound.node.port]);
    } catch (e) {
      noSound(e);
    } finally {
      soundStarting = false;
    }
  }

  const start = own(async (e) => {
    if (phase !== 'title') return;
    begin.hidden = true;
    phase = 'starting';
    started = true;
    status('Starting the sound…');
    const since = e && e.timeStamp !== undefined ? e.timeStamp : performance.now();
    const seek = options.unread === null ? options.seek : 0;
    soundStarting = true;
    let sound = null;
    try {
      sound = await startSound();
    } catch (err) {
      noSound(err);
    }
    soundStarting = false;
    if (sound) {
      useSound(sound);
      show.postMessage({ start: { port: sound.node.port, offset: clock.offset, seek, since } }, [sound.node.port]);
    } else {
      show.postMessage({ start: { seek, since } });
    }
  });

  // --- commands: the worker asks the transport what each does ---
  function command(name, args = {}, since = performance.now()) {
    if (!started || phase === 'failed' || phase === 'bench') return;
    if (name !== 'show-key' && name !== 'mute' && !name.startsWith('volume')) soundNow();
    show.postMessage({ command: Object.assign({ command: name, now: shown ? shown.at : 0, since }, args) });
    showControls();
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
    placeCards();
  }
  function placeCards() {
    // Below the title picture, which stands in rows 72 to 124; below the credits at the end.
    for (const [card, y] of [[begin, 0.78], [end, 0.5]]) {
      card.style.left = `${rect.x + rect.w / 2}px`;
      card.style.top = `${rect.y + rect.h * y}px`;
    }
  }
  window.addEventListener('resize', layout);

  let noteTimer = 0;
  function status(text, passing) {
    statusLine.textContent = text;
    clearTimeout(noteTimer);
    if (passing) noteTimer = setTimeout(() => { if (statusLine.textContent === text) statusLine.textContent = ''; }, NOTE_MS);
  }

  function showBegin() {
    const where = options.unread === null ? options.seek : 0;
    startButton.textContent = where > 0 ? `Play from ${clockText(where)}` : 'Start';
    begin.hidden = false;
    placeCards();
    startButton.focus({ preventScroll: true });
    status(options.unread === null ? ''
      : `The address's moment "${options.unread}" is not one this page reads (it takes 120, 120s, 2:00 or 2m0s): Start plays from the beginning.`);
  }

  // --- the control bar: shown while the pointer moves, a key is pressed or the show is held ---
  let idleTimer = 0, overBar = false;
  function showControls() {
    stage.classList.remove('idle');
    clearTimeout(idleTimer);
    idleTimer = setTimeout(hideControls, IDLE_MS);
    if (!started) return;
    bar.hidden = false;
    bar.classList.remove('idle');
    stage.classList.remove('idle');
    clearTimeout(idleTimer);
    idleTimer = setTimeout(hideControls, IDLE_MS);
  }
  function hideControls() {
    if (overBar) {
      idleTimer = setTimeout(hideControls, IDLE_MS);
      return;
    }
    stage.classList.add('idle');  // the pointer
    // The bar stays while the show is held, or going somewhere.
    if (phase === 'playing') bar.classList.add('idle');
    else idleTimer = setTimeout(hideControls, IDLE_MS);
  }
  bar.addEventListener('pointerenter', () => { overBar = true; });
  bar.addEventListener('pointerleave', () => { overBar = false; });

  let dragging = false;
  function showLength() { return parts ? parts[parts.length - 1] : 0; }
  function updateBar() {
    if (bar.hidden) return;
    const playing = transport.state === 'playing' || (transport.state === 'seeking' && !transport.pausedAfterSeek);
    const word = transport.state === 'ended' ? 'Play again' : playing ? 'Pause' : 'Play';
    if (playButton.textContent !== word) {
      playButton.textContent = word;
      playButton.setAttribute('aria-label', word);
    }
    const at = phase === 'seeking' ? transport.target : shown ? shown.at / PIT_HZ : 0;
    const length = showLength();
    if (!dragging && length) seekBar.value = String(Math.min(at, length));
    const t = `${clockText(dragging ? Number(seekBar.value) : at)}${length ? ` / ${clockText(length)}` : ''}`;
    if (timeText.textContent !== t) timeText.textContent = t;
    const mute = transport.muted ? 'Unmute' : 'Mute';
    if (muteButton.textContent !== mute) {
      muteButton.textContent = mute;
      muteButton.setAttribute('aria-label', mute);
    }
    const volume = String(transport.muted ? 0 : transport.volume);
    if (volumeBar.value !== volume && document.activeElement !== volumeBar) volumeBar.value = volume;
  }

  function setParts(seconds) {
    parts = seconds;
    seekBar.max = String(showLength());
    seekBar.disabled = false;
    marks.textContent = '';
    seconds.forEach((s, i) => {
      const mark = document.createElement('span');
      mark.style.left = `${(100 * s) / showLength()}%`;
      mark.title = `${partNames[i + 1] || ''} (${clockText(s)})`;
      marks.appendChild(mark);
    });
    updateBar();
  }

  // --- full screen, screenshots, links ---
  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  }

  // The worker encodes the picture on the canvas, as the window's F12 would.
  function screenshot() {
    if (!shown || pngWaiting) return;
    if (shown.mode !== 0x13) { status('The text screen is not saved: only pictures of mode 13h are.', true); return; }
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
    status(`Saved ${name}`, true);
  }

  function copyLink() {
    const at = shown ? shown.at / PIT_HZ : 0;
    const url = `${location.href.replace(/#.*$/, '')}#t=${clockText(at, true)}`;
    copied = url;
    const said = () => status(`Copied a link to ${clockText(at)}: ${url}`, true);
    const byHand = () => {
      const area = document.createElement('textarea');
      area.value = url;
      document.body.appendChild(area);
      area.select();
      const ok = document.execCommand('copy');
      area.remove();
      if (ok) said();
      else status(`The browser does not let the page copy; the link is ${url}`, true);
    };
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(url).then(said, byHand);
    else byHand();
  }

  // Browsers leave full screen on Escape themselves, and may pass the key on as well.
  let leftFullScreen = -1e9;
  document.addEventListener('fullscreenchange', () => { if (!document.fullscreenElement) leftFullScreen = performance.now(); });

  // PC scan codes (set 1) of the keys the show may be given; the transport's and the page's own
  // keys are not among them.
  const SCAN = {
    Escape: 0x01, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06, Digit6: 0x07,
    Digit7: 0x08, Digit8: 0x09, Digit9: 0x0A, Digit0: 0x0B, Backspace: 0x0E, KeyQ: 0x10,
    KeyW: 0x11, Enter: 0x1C, ControlLeft: 0x1D, KeyA: 0x1E, KeyD: 0x20, ShiftLeft: 0x2A,
    ShiftRight: 0x36, F1: 0x3B,
  };
  const passed = new Set();     // keys given to the show, whose release it gets too
  const onKey = own((e) => {
    const down = e.type === 'keydown';
    if (down) showControls();
    if (down && e.key === 'Enter' && e.altKey) {
      e.preventDefault();
      toggleFullScreen();
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey) return;  // the browser's
    // A focused control keeps its own keys: Space and Enter press a button, the arrows move a
    // slider, Tab moves on.
    const control = e.target instanceof HTMLElement && e.target.closest('button, input');
    if (e.code === 'Tab' || ((e.code === 'Space' || e.code === 'Enter') && control)) return;
    if (control && e.target.type === 'range' && /^(Arrow|Page|Home|End)/.test(e.code)) return;
    // F12 as in the window, where the browser leaves it to the page; S everywhere.
    if (e.code === 'KeyS' || e.code === 'F12') {
      e.preventDefault();
      if (down && !e.repeat) screenshot();
      return;
    }
    // Escape in full screen only leaves it, as everywhere on the web.
    const leaving = document.fullscreenElement || performance.now() - leftFullScreen < 500;
    if (e.code === 'Escape' && (leaving || (!down && !passed.has(0x01)))) {
      if (down && document.fullscreenElement) document.exitFullscreen().catch(() => {});
      return;
    }
    const binding = (e.shiftKey && keys['Shift+' + e.code]) || keys[e.code];
    if (binding) {
      e.preventDefault();
      if (down && !e.repeat) command(binding.command, { by: binding.by }, e.timeStamp);
      return;
    }
    const code = SCAN[e.code];
    if (!code) return;
    e.preventDefault();
    if (e.repeat) return;
    if (down) {
      passed.add(code);
      if (started) command('show-key', { scan: code }, e.timeStamp);
      else show.postMessage({ key: code });
    } else if (passed.delete(code)) {
      show.postMessage({ key: code | 0x80 });
    }
  });
  window.addEventListener('keydown', onKey);
  window.addEventListener('keyup', onKey);

  // A click on the picture plays or pauses (a double click toggles full screen instead); a tap
  // on a touch screen only shows the controls.
  let clickTimer = 0, pointerType = 'mouse';
  const onPicture = (e) => e.target === screen || e.target === textCanvas || e.target === stage;
  stage.addEventListener('pointerdown', (e) => {
    pointerType = e.pointerType;
    if (e.pointerType !== 'mouse') showControls();
  });
  stage.addEventListener('pointermove', (e) => { if (e.pointerType === 'mouse') showControls(); });
  stage.addEventListener('click', (e) => {
    if (!onPicture(e) || pointerType !== 'mouse' || !started) return;
    clearTimeout(clickTimer);
    const since = e.timeStamp;
    clickTimer = setTimeout(() => command('play-pause', {}, since), 250);
  });
  stage.addEventListener('dblclick', (e) => {
    if (!onPicture(e)) return;
    clearTimeout(clickTimer);
    toggleFullScreen();
  });
  playButton.addEventListener('click', (e) => command('play-pause', {}, e.timeStamp));
  againButton.addEventListener('click', (e) => command('restart', {}, e.timeStamp));
  muteButton.addEventListener('click', (e) => command('mute', {}, e.timeStamp));
  seekBar.addEventListener('pointerdown', () => { dragging = true; });
  seekBar.addEventListener('input', () => { dragging = true; updateBar(); });
  seekBar.addEventListener('change', (e) => {
    dragging = false;
    command('seek-to', { to: Number(seekBar.value) }, e.timeStamp);
  });
  volumeBar.addEventListener('change', (e) => {
    // The transport steps the volume (each step unmutes): as many steps as the slider moved.
    const to = Number(volumeBar.value);
    if (transport.muted && to > 0) command('mute', {}, e.timeStamp);
    const steps = Math.round((to - transport.volume) / 10);
    for (let i = 0; i < Math.abs(steps); ++i) command(steps > 0 ? 'volume-up' : 'volume-down', {}, e.timeStamp);
  });
  $('full').addEventListener('click', toggleFullScreen);
  $('shot').addEventListener('click', screenshot);
  $('link').addEventListener('click', copyLink);
  startButton.addEventListener('click', start);
  unmuteButton.addEventListener('click', () => { notice.hidden = true; soundNow(); });

  // A new moment in the address goes there in place: no reload, and the sound stays.
  window.addEventListener('hashchange', own((e) => {
    const next = readAddress();
    options.unread = next.unread;
    if (next.unread !== null) {
      status(`The address's moment "${next.unread}" is not one this page reads (it takes 120, 120s, 2:00 or 2m0s).`, true);
      return;
    }
    if (!next.named) return;
    options.seek = next.seek;
    if (phase === 'title') showBegin();
    else command('seek-to', { to: next.seek }, e.timeStamp);
  }));

  // --- what tests and curious viewers can read ---
  window.fixedpoint = {
    ready: () => ready,
    phase: () => phase,
    // The last seek is over and its first picture is on the canvas.
    settled: () => transport.state !== 'seeking' && phase !== 'seeking' && !!shown && shown.gen === gen,
    transport: () => Object.assign({}, transport),
    parts: () => parts,
    // The picture now on the canvas: 64,000 palette indices and the 256 DAC entries (6-bit).
    screen: () => (shown ? Array.from(shown.vram) : []),
    palette: () => (shown ? Array.from(shown.dac) : []),
    mode: () => (shown ? shown.mode : -1),
    text: () => text,
    copied: () => copied,
    // Machine seconds since power-on: how far the show has run, and the picture shown.
    now: () => showNow,
    shownAt: () => (shown ? shown.at / PIT_HZ : 0),
    // The clock in machine seconds: what is being played now, and what the viewer hears now.
    clock: () => ({ at: clock.at(performance.now()), heard: clock.heard(performance.now()), kind: clock.kind }),
    // Own work is in ms; `longest` and `workerLongest` give the longest stretch of it in each
    // second of show time, on the page's main thread and in the worker. `seeks`: from each
    // seek's command to its first picture on the canvas, in ms.
    stats: () => Object.assign(JSON.parse(JSON.stringify(stats)), {
      now: performance.now(), pictures: received, dropped, bias: pace.bias, refresh: pace.refresh,
      clock: clock.kind, latency: clock.ac ? clock.latency() : 0,
    }),
    // With #keep-sound: the sound the worklet received for the first seconds since the last
    // seek (16-bit stereo), from the machine's audio frame `first` on; keptSlice gives it in
    // pieces, as base64.
    kept: () => new Promise((resolve) => {
      if (!clock.ac) { resolve(null); return; }
      keptWaiting = (m) => {
        keptSound = new Uint8Array(m.kept.buffer);
        resolve({ first: m.first, frames: m.kept.length / 2 });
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
  if (location.protocol === 'file:') {
    fail('This page does not run from a file: serve its folder over HTTP (scripts/web.sh --serve, or python3 -m http.server in the folder) and open the address that prints.');
    return;
  }
  if (options.bench) {
    phase = 'bench';
    status('Running the show flat out…');
    requestAnimationFrame(frame);
  } else if (options.paused) {
    // Held at the address's moment: a tool's view (the tests'), without a start button.
    phase = 'seeking';
    started = true;
    transport = { state: 'seeking', pausedAfterSeek: true, target: options.seek, volume: 100, muted: false };
    requestFrame();
  }
  const src = document.currentScript.src;
  show = new Worker(src);
  show.onmessage = fromShow;
  show.onerror = (e) => fail(`The show did not start (${e.message || 'its worker did not load'}): ${SITE}.`);
  show.postMessage({ run: {
    seek: options.paused ? options.seek : 0, paused: options.paused, bench: options.bench,
    stallWorker: options.stallWorker, origin: performance.timeOrigin,
  } });
  if (!options.bench) {
    const learner = new Worker(src);
    learner.onmessage = (e) => {
      if (!e.data.parts) {
        learner.terminate();
        return;
      }
      show.postMessage({ parts: e.data.parts });
      setParts(e.data.parts.map((t) => t / PIT_HZ));
      learner.terminate();
    };
    learner.postMessage({ learn: true });
  }

  // --- the show, in its worker ---
  function showWorker() {
    let wasm = null;              // the compiled module: every instance of the show is made from it
    let M = null;                 // the instance whose show runs
    let run = null;               // the page's options
    let phase = 'loading';        // loading, title, playing, paused, seeking, ended, bench
    let pending = null;           // resumes the show, while it waits
    let limit = 0;                // ticks, as last given
    let workStart = null;
    let port = null;              // the audio worklet's
    let gen = 0;                  // seeks so far; each picture carries the count
    let seekSince = 0;
    let resumeAt = 0;             // machine seconds where a pause stopped the show
    let parts = null;             // ticks
    let transport = null;         // the transport's state while a new instance is made
    const deferred = [];          // commands that came while no instance was ready
    const passedKeys = new Set();
    const names = { command: {}, action: [], state: [] };
    const clock = { kind: 'none', m0: 0, p0: 0, c0: 0, f0: 0, offset: 0, until: Infinity };
    const work = {
      longest: {}, lastShowTime: -1, sentAt: 0, toldAt: 0, turnEnded: 0, heldUp: [], progressAt: 0,
      stretches: [], startedAt: 0,
      seekFrom: { at: 0, t: performance.now() },
    };
    const pageNow = () => performance.timeOrigin + performance.now() - run.origin;
    const contextFrameNow = (margin = START_MARGIN) => Math.ceil((pageNow() / 1000 + clock.offset + margin) * AUDIO_HZ);
    const spares = [];            // {M, pending}: shows suspended where a seek left them

    function limitNow() {
      switch (phase) {
        case 'loading': case 'bench': case 'seeking': return NEVER;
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
      work.startedAt = pageNow();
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
        // A long one, with its moment: the page tells its own from the browser's hold-ups.
        if (ms > 50) work.stretches.push([work.startedAt, ms]);
      }
      workStart = null;
      work.turnEnded = performance.now();
      if (phase === 'seeking' && M._fp_reached_seek()) reached();
      sendSound();
      sendPictures(false);
      if (phase === 'loading' && M._fp_at_title()) {
        phase = 'title';
        self.postMessage({ phase });
      } else if (phase === 'seeking' && performance.now() - work.progressAt > 100) {
        work.progressAt = performance.now();
        const target = M._fp_transport_target();
        self.postMessage({ progress: target > 0 ? Math.min(100, Math.floor(100 * M._fp_now() / target)) : 0 });
      }
      return new Promise((r) => {
        pending = r;
        const early = M._fp_now() < limit;  // it gave the worker a turn within its limit
        if (phase === 'loading' || phase === 'seeking' || phase === 'bench' || (phase === 'playing' && early)) soon();
        else if (phase === 'playing') later();
      });
    }

    // --- the transport ---
    function state() {
      return {
        state: names.state[M._fp_transport_state()], pausedAfterSeek: !!M._fp_transport_paused_after_seek(),
        target: M._fp_transport_target() / PIT_HZ, volume: M._fp_transport_volume(), muted: !!M._fp_transport_muted(),
      };
    }
    function decide(name, c = {}) {
      const action = names.action[M._fp_decide(names.command[name], c.now || 0, M._fp_now(), c.to || 0, c.by || 0)];
      return { action, target: M._fp_decision_target() };
    }

    function command(c) {
      if (!M || phase === 'loading' || phase === 'bench') {
        deferred.push(c);
        return;
      }
      if (phase === 'title') return;
      const d = decide(c.command, c);
      act(d, c);
    }

    function act(d, c) {
      switch (d.action) {
        case 'pause': pause(); break;
        case 'resume': resumeFrom(resumeAt, M._fp_audio_first(), false); break;
        case 'run-ahead': seekAhead(d.target, c.since); break;
        case 'power-on': powerOn(d.target, c.since); return;
        // The parts are learned in a second worker at load; until then the next one is not
        // known, and Page Down goes nowhere.
        case 'run-to-next-part': act(decide('reached'), c); break;
        case 'pass-key':
          M._fp_key(c.scan);
          passedKeys.add(c.scan);
          // Paused, the show still takes its key (Escape ends it), and stops again.
          if (phase === 'paused') resume();
          break;
        default: break;
      }
      self.postMessage({ transport: state() });
    }

    // The show stops where it is; the sound already made plays out, and the picture with it.
    function pause() {
      phase = 'paused';
      sendSound();
      limit = M._fp_now();
      resumeAt = port && clock.kind === 'audio' ? M._fp_audio_first() / AUDIO_HZ : limit / PIT_HZ;
      clock.until = resumeAt;
      if (port) port.postMessage({ pause: true });
      self.postMessage({ clock: { until: resumeAt } });
    }

    // Plays on from machine second `at`, whose sound begins at audio frame `frame`: where the old
    // clock has not got there yet, it plays on seamlessly; else a new clock starts it now.
    function resumeFrom(at, frame, afresh) {
      phase = 'playing';
      if (afresh) work.turnEnded = 0;  // a wait before this play is no hold-up
      M._fp_release();
      let c;
      if (port) {
        const keep = !afresh && clock.kind === 'audio' && clock.c0 + (frame - clock.f0) >= contextFrameNow();
        c = keep ? { kind: 'audio', c0: clock.c0, f0: clock.f0 }
          : { kind: 'audio', c0: contextFrameNow(afresh ? SEEK_MARGIN : START_MARGIN), f0: frame };
      } else {
        const keep = !afresh && clock.kind === 'wall' && clockAt(clock, pageNow()) < at;
        c = keep ? { kind: 'wall', m0: clock.m0, p0: clock.p0 } : { kind: 'wall', m0: at, p0: pageNow() };
      }
      c.until = Infinity;
      Object.assign(clock, c);
      self.postMessage({ phase, clock: c });
      resume();
    }

    function reached() {
      const at = M._fp_seek_picture_at() / PIT_HZ;
      // How long the emulated PC took to get there, and from where: for the seek's figures.
      const from = work.seekFrom.at / PIT_HZ;
      self.postMessage({ ran: { ms: performance.now() - work.seekFrom.t, from, distance: at - from, gen } });
      const d = decide('reached');
      if (d.action === 'resume') {
        resumeFrom(at, M._fp_seek_audio_frame(), true);
      } else {
        // Held at the seek's picture: it is shown now, and play goes on from it.
        phase = 'paused';
        resumeAt = port ? M._fp_seek_audio_frame() / AUDIO_HZ : at;
        const c = { kind: 'wall', m0: at, p0: pageNow(), until: at };
        Object.assign(clock, c);
        self.postMessage({ clock: c });
      }
      self.postMessage({ transport: state() });
    }

    function newStream(since) {
      ++gen;
      seekSince = since;
      work.seekFrom = { at: M ? M._fp_now() : 0, t: performance.now() };
      if (port) port.postMessage({ flush: true });
      phase = 'seeking';
      work.progressAt = 0;
    }

    function seekAhead(target, since) {
      newStream(since);
      const spare = nearestSpare(M._fp_now(), target);
      if (spare) useSpare(spare);
      work.seekFrom.at = M._fp_now();
      M._fp_seek(target, 1);
      self.postMessage({ seeking: { gen, target: target / PIT_HZ, since }, transport: state() });
      resume();
    }

    // The spare furthest on that is after `from` and not past `target`.
    function nearestSpare(from, target) {
      let best = null;
      for (const sp of spares) {
        const at = sp.M._fp_now();
        if (at >= from && at <= target && (!best || at > best.M._fp_now())) best = sp;
      }
      return best;
    }
    // The show that runs now waits among the spares, if it can go on later.
    function keepAsSpare() {
      if (!M || !pending || M.over || M._fp_at_title()) return;
      spares.push({ M, pending });
      if (spares.length > SPARES) spares.shift();
    }
    function useSpare(spare) {
      const t = state();
      spares.splice(spares.indexOf(spare), 1);
      keepAsSpare();
      M = spare.M;
      pending = spare.pending;
      M._fp_set_transport(names.state.indexOf(t.state), t.pausedAfterSeek ? 1 : 0,
                          Math.round(t.target * PIT_HZ), t.volume, t.muted ? 1 : 0);
      setParts();
      M._fp_collect_audio(port ? 1 : 0);
    }

    // A fresh instance of the module: the emulated PC from power-on, run ahead to `target`.
    function powerOn(target, since) {
      newStream(since);
      const spare = nearestSpare(0, target);
      if (spare) {
        useSpare(spare);
        work.seekFrom.at = M._fp_now();
        M._fp_seek(target, 1);
        self.postMessage({ seeking: { gen, target: target / PIT_HZ, since }, transport: state() });
        resume();
        return;
      }
      work.seekFrom.at = 0;
      transport = state();
      keepAsSpare();
      pending = null;  // a show not kept is never resumed, and goes with its instance
      M = null;
      self.postMessage({ seeking: { gen, target: target / PIT_HZ, since }, transport });
      instantiate().then((module) => {
        M = module;
        M._fp_set_transport(names.state.indexOf(transport.state), transport.pausedAfterSeek ? 1 : 0,
                            Math.round(transport.target * PIT_HZ), transport.volume, transport.muted ? 1 : 0);
        setParts();
        runShow(target, true, false);
        while (deferred.length && M) command(deferred.shift());
      }, failed);
    }

    function runShow(seek, hold, waitForStart) {
      const m = M;
      const began = performance.now();
      m.ccall('fp_run', 'number', ['number', 'number', 'number', 'number'],
              [seek, hold ? 1 : 0, waitForStart ? 1 : 0, port ? 1 : 0], { async: true })
        .then(() => {
          m.over = true;
          if (m === M) ended(began);
        }, (e) => { if (m === M) failed(e); });
    }

    function ended(began) {
      const bench = phase === 'bench'
        ? { wallSeconds: (performance.now() - began) / 1000, showSeconds: M._fp_now() / PIT_HZ } : null;
      const held = phase === 'seeking' || phase === 'paused';
      sendPictures(true);
      decide('show-ended');
      phase = 'ended';
      if (held) {
        // Gone past the end, or ended by a key while paused: the text screen comes at once.
        const at = M._fp_now() / PIT_HZ;
        Object.assign(clock, { kind: 'wall', m0: at, p0: pageNow(), until: at });
        self.postMessage({ clock: { kind: 'wall', m0: at, p0: pageNow(), until: at } });
      }
      self.postMessage({ ended: { bench, text: M.UTF8ToString(M._fp_text()) }, transport: state() });
    }

    function failed(e) {
      self.postMessage({ failed: `The show stopped: ${e && e.message ? e.message : e}.` });
    }

    // Every finished picture goes to the page, with its moment; flat out, only one now and then.
    function sendPictures(all) {
      const pictures = [], transfer = [];
      while (M._fp_next()) {
        if (phase === 'bench' && !all && performance.now() - work.sentAt < 100) continue;
        work.sentAt = performance.now();
        const mode = M._fp_picture_mode(), at = M._fp_picture_at();
        const p = {
          gen, at, showTime: M._fp_picture_show_time(), mode, part: parts ? M._fp_part_at(at) : undefined,
          vram: M.HEAPU8.slice(M._fp_picture_vram(), M._fp_picture_vram() + 64000),
          dac: M.HEAPU8.slice(M._fp_picture_dac(), M._fp_picture_dac() + 768),
          rgba: M.HEAPU8.slice(M._fp_rgba(), M._fp_rgba() + 256000).buffer,
          text: mode === 0x13 ? '' : M.UTF8ToString(M._fp_text()),
        };
        transfer.push(p.rgba, p.vram.buffer, p.dac.buffer);
        if (mode !== 0x13) {
          p.textOn = M.HEAPU8.slice(M._fp_text_rgba(1), M._fp_text_rgba(1) + 4 * 720 * 400).buffer;
          p.textOff = M.HEAPU8.slice(M._fp_text_rgba(0), M._fp_text_rgba(0) + 4 * 720 * 400).buffer;
          transfer.push(p.textOn, p.textOff);
        }
        work.lastShowTime = p.showTime;
        work.lastAt = at;
        pictures.push(p);
      }
      // The page hears how far the show has got at least every 50 ms, pictures or not.
      if (!pictures.length && performance.now() - work.toldAt < 50) return;
      work.toldAt = performance.now();
      self.postMessage({
        pictures, now: M._fp_now() / PIT_HZ, received: M._fp_pictures(), dropped: M._fp_dropped(),
        longest: work.longest, heldUp: work.heldUp, stretches: work.stretches,
      }, transfer);
      work.longest = {};
      work.heldUp = [];
      work.stretches = [];
    }

    // The mixed sound goes to the worklet marked with the context frame to play it at. Paused,
    // it waits: it belongs to the clock that starts when play goes on.
    function sendSound() {
      const n = M._fp_audio_frames();
      if (!n || phase === 'paused' || phase === 'seeking') return;
      if (port && clock.kind === 'audio') {
        const p = M._fp_audio_data() >> 1, f = M._fp_audio_first();
        const data = M.HEAP16.slice(p, p + 2 * n);
        port.postMessage({ at: f - clock.f0 + clock.c0, f, data }, [data.buffer]);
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

    function usePort(p, offset) {
      port = p;
      port.onmessage = fromWorklet;
      clock.offset = offset;
      M._fp_collect_audio(1);
    }

    function setParts() {
      if (!parts || !M || M.partsSet) return;
      for (const t of parts) M._fp_add_part(t);
      M.partsSet = true;
    }

    self.onmessage = (e) => {
      const m = e.data;
      if (m.run) {
        run = m.run;
        load();
      } else if (m.learn) {
        learn();
      } else if (m.offset !== undefined) {
        clock.offset = m.offset;
      } else if (m.start && phase === 'title') {
        M._fp_start();
        if (m.start.port) usePort(m.start.port, m.start.offset);
        if (m.start.seek > 0) {
          act(decide('seek-to', { to: m.start.seek }), { since: m.start.since });
        } else {
          resumeFrom(M._fp_now() / PIT_HZ, M._fp_audio_first(), true);
          self.postMessage({ transport: state() });
        }
      } else if (m.sound) {
        // Sound came late (the viewer turned it on): from what the show makes next.
        usePort(m.sound.port, m.sound.offset);
        if (phase === 'playing') {
          Object.assign(clock, { kind: 'audio', c0: contextFrameNow(), f0: M._fp_audio_first(), until: Infinity });
          self.postMessage({ clock: { kind: 'audio', c0: clock.c0, f0: clock.f0, until: Infinity } });
        }
      } else if (m.command) {
        command(m.command);
      } else if (m.key !== undefined && M) {
        // At the title, before the show has a keyboard handler; and the release of a key given.
        if (phase === 'title' || passedKeys.delete(m.key & 0x7F)) M._fp_key(m.key);
      } else if (m.parts) {
        parts = m.parts;
        setParts();
        for (const sp of spares) {
          for (const t of parts) sp.M._fp_add_part(t);
          sp.M.partsSet = true;
        }
        if (M && work.lastAt !== undefined) self.postMessage({ part: M._fp_part_at(work.lastAt), at: work.lastAt });
      } else if (m.png && M) {
        M.HEAPU8.set(m.png.vram, M._fp_save_vram());
        M.HEAPU8.set(m.png.dac, M._fp_save_dac());
        const n = M._fp_png(m.png.at), p = M._fp_png_data();
        const bytes = M.HEAPU8.slice(p, p + n);
        self.postMessage({ png: { bytes, name: M.UTF8ToString(M._fp_png_name()) } }, [bytes.buffer]);
      } else if (m.kept && port) {
        port.postMessage({ kept: true });
      }
    };

    // The module is compiled once; a power-on instantiates it again.
    async function compile() {
      const url = new URL('fixedpoint.wasm', self.location.href).href;
      let response;
      try {
        response = await fetch(url);
      } catch (e) {
        throw new Error(`fixedpoint.wasm did not load: ${SITE}`);
      }
      if (!response.ok) throw new Error(`fixedpoint.wasm did not load (the server says ${response.status}): ${SITE}`);
      try {
        // Compiled as it loads where the server says what it is.
        const streams = WebAssembly.compileStreaming && response.headers.get('content-type') === 'application/wasm';
        return await (streams ? WebAssembly.compileStreaming(response) : WebAssembly.compile(await response.arrayBuffer()));
      } catch (e) {
        throw new Error(`fixedpoint.wasm is damaged or not WebAssembly: ${SITE}, from one build`);
      }
    }
    function instantiate() {
      return createFixedPoint({
        fixedpointWait: showWaits,
        fixedpointBusy: () => {
          if (run.stallWorker >= 0 && phase === 'playing' && M && M._fp_now() / PIT_HZ >= run.stallWorker) {
            run.stallWorker = -1;
            const t = performance.now();
            while (performance.now() - t < 300) { /* the deliberate stall */ }
          }
          const budget = phase === 'playing' ? BUDGET_MS : FLAT_OUT_BUDGET_MS;
          return workStart !== null && performance.now() - workStart > budget ? 1 : 0;
        },
        instantiateWasm(imports, done) {
          WebAssembly.instantiate(wasm, imports).then((instance) => done(instance, wasm));
          return {};
        },
      });
    }
    function nameTable(fn) {
      const out = [];
      for (let i = 0, p; (p = fn(i)); ++i) out.push(M.UTF8ToString(p));
      return out;
    }

    async function load() {
      try {
        wasm = await compile();
        M = await instantiate();
      } catch (e) {
        self.postMessage({ failed: e.message });
        return;
      }
      names.state = nameTable(M._fp_state_name);
      names.action = nameTable(M._fp_action_name);
      nameTable(M._fp_command_name).forEach((n, i) => { names.command[n] = i; });
      const keys = {}, partNames = [];
      for (let i = 0; i < M._fp_key_count(); ++i) {
        keys[M.UTF8ToString(M._fp_key_name(i))] = {
          command: nameTable(M._fp_command_name)[M._fp_key_command(i)], by: M._fp_key_by(i),
        };
      }
      for (let i = 0; i <= 5; ++i) partNames.push(M.UTF8ToString(M._fp_part_name(i)));
      self.postMessage({ keys, partNames });
      setParts();
      if (run.bench) {
        phase = 'bench';
        runShow(0, false, false);
      } else if (run.paused) {
        // Held at the address's moment, as a recording from it writes it first.
        phase = 'seeking';
        M._fp_set_transport(names.state.indexOf('seeking'), 1, Math.round(run.seek * PIT_HZ), 100, 0);
        self.postMessage({ transport: state() });
        runShow(Math.round(run.seek * PIT_HZ), true, false);
      } else {
        runShow(0, false, true);
      }
    }

    // The learner: the whole show once, headless, in an instance of its own.
    async function learn() {
      run = { origin: performance.timeOrigin };
      try {
        wasm = await compile();
        M = await instantiate();
      } catch (e) {
        self.postMessage({ parts: null });  // the show's worker says what is wrong
        return;
      }
      const n = M._fp_learn_parts(), learned = [];
      for (let i = 0; i < n; ++i) learned.push(M._fp_learned(i));
      self.postMessage({ parts: learned });
    }
  }
})();
