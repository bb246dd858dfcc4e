// The page around the intro: its picture in one 4:3 rectangle with crisp
// pixels (or a CRT's look), its sound through Web Audio (or, without an
// audio output, on the page's own clock), the window's keys and a control
// bar: a scrub bar with the scenes as marks, the time kept in the address,
// the volume kept in local storage, Media Session for the media keys. With
// ?offline it runs the whole intro as fast as the browser goes and shows the
// frame hashes instead.
'use strict';

(() => {
  const query = new URLSearchParams(location.search);
  const offline = query.has('offline');
  const $ = (id) => document.getElementById(id);
  const kSeekStep = 5;  // seconds, as the window's Left and Right
  const kSecondStep = 1;  // seconds, as the window's Shift+Left and Shift+Right

  let M = null;  // the module, once loaded
  let clocksPerSecond = 3579545 / 3;

  // --- The sound ------------------------------------------------------------
  // A queue that the audio thread plays from. The same class runs in the
  // audio worklet and, where the page has none (a page not served from
  // localhost or https), in a script processor on the page's thread.
  function soundQueueClass() {
    return class SoundQueue {
      constructor() {
        this.reset(-1, 0);
        this.underruns = 0;  // since the output started
        this.calls = 0;
      }
      reset(gen, prime) {
        this.gen = gen;        // the run whose sound this is
        this.chunks = [];
        this.head = 0;         // frames taken from chunks[0]
        this.queued = 0;       // frames
        this.played = 0;       // frames of this run's sound played
        this.prime = prime;    // frames queued before the sound starts
        this.primed = false;
        this.ended = false;    // the run has ended: no more is coming
        this.starving = false;
      }
      message(m) {
        if (m.reset !== undefined) {
          this.reset(m.reset, m.prime);
        } else if (m.gen === this.gen) {
          if (m.left) {
            this.chunks.push(m);
            this.queued += m.left.length;
          }
          if (m.prime) this.prime = m.prime;
          if (m.ended) this.ended = true;
        }
      }
      // Fills one block of the output (its context time is `time`); returns
      // a report every few blocks and whenever the sound stops or starts.
      take(left, right, time) {
        const n = left.length;
        let i = 0;
        if (!this.primed && this.queued > 0 && (this.queued >= this.prime || this.ended)) {
          this.primed = true;
        }
        if (this.primed) {
          while (i < n && this.chunks.length) {
            const c = this.chunks[0], cl = c.left, cr = c.right;
            const k = Math.min(n - i, cl.length - this.head);
            for (let j = 0, h = this.head; j < k; ++j, ++h) {
              left[i + j] = cl[h];
              right[i + j] = cr[h];
            }
            i += k;
            this.head += k;
            if (this.head === cl.length) {
              this.chunks.shift();
              this.head = 0;
            }
          }
          this.queued -= i;
          this.played += i;
        }
        left.fill(0, i);
        right.fill(0, i);
        const starving = this.primed && i < n && !this.ended;
        if (starving && !this.starving) ++this.underruns;
        const changed = starving !== this.starving;
        this.starving = starving;
        if (++this.calls % 8 && !changed && n < 512) return null;
        return {gen: this.gen, played: this.played, taken: i, time, underruns: this.underruns,
                starving};
      }
    };
  }

  const workletSource = `'use strict';
const SoundQueue = (${soundQueueClass.toString()})();
registerProcessor('intro-sound', class extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = new SoundQueue();
    this.port.onmessage = (e) => this.queue.message(e.data);
  }
  process(inputs, outputs) {
    const out = outputs[0];
    const report = this.queue.take(out[0], out[1], currentTime);
    if (report) this.port.postMessage(report);
    return true;
  }
});`;

  // How long the audio output has to start before the page plays without it.
  const kOutputStartMs = 1500;
  const kSilentRate = 48000;

  class Sound {
    // In the gesture that starts the page: the context may start only then.
    // Where there is no audio output (no Web Audio, or a context that never
    // starts), the same queue is played on the page's own clock, silently.
    constructor() {
      this.gen = -1;
      this.left = new Float32Array(8192);  // sound not yet sent
      this.right = new Float32Array(8192);
      this.pending = 0;
      this.last = null;  // the output's last report of this run
      this.pos = 0;      // frames heard, never going back within a run
      this.onreport = () => {};
      this.silent = false;
      this.gain = null;
      try {
        // At the device's own rate, which the card's output is resampled to
        // (once: the browser then passes it on as it is).
        this.ctx = new AudioContext({latencyHint: 'interactive'});
        this.rate = this.ctx.sampleRate;
        this.gain = this.ctx.createGain();
        this.gain.connect(this.ctx.destination);
      } catch (e) {
        console.warn('intro: no audio output (' + e + ')');
        this.ctx = null;
      }
      this.ready = this.ctx ? this.open().then(() => this.started()) : Promise.resolve();
      this.ready = this.ready.catch((e) => console.warn('intro: no audio output (' + e + ')'))
                       .then(() => {
                         if (!this.post || this.ctx.state !== 'running') this.goSilent();
                       });
    }
    // Resolves once the context runs, or after a while without it.
    started() {
      const ctx = this.ctx;
      return new Promise((resolve) => {
        if (ctx.state === 'running') return resolve();
        const timer = setTimeout(resolve, kOutputStartMs);
        ctx.addEventListener('statechange', () => {
          if (ctx.state !== 'running') return;
          clearTimeout(timer);
          resolve();
        });
        ctx.resume().catch(() => {});
      });
    }
    async open() {
      const opened = this.openNode();
      // An output whose set-up never ends counts as none.
      await Promise.race([opened, new Promise((resolve) => setTimeout(resolve, kOutputStartMs))]);
    }
    async openNode() {
      if (this.ctx.audioWorklet && window.isSecureContext) {
        try {
          const url = URL.createObjectURL(new Blob([workletSource], {type: 'text/javascript'}));
          await this.ctx.audioWorklet.addModule(url);
          URL.revokeObjectURL(url);
          if (this.silent) return;  // too late: the page plays on its own clock
          const node = new AudioWorkletNode(this.ctx, 'intro-sound',
                                            {numberOfInputs: 0, outputChannelCount: [2]});
          node.port.onmessage = (e) => this.report(e.data);
          this.post = (m, transfer) => node.port.postMessage(m, transfer || []);
          node.connect(this.gain);
          this.kind = 'audio worklet';
          return;
        } catch (e) {
          console.warn('intro: no audio worklet (' + e + '); the sound is mixed on the page');
        }
      }
      if (this.silent) return;
      const SoundQueue = soundQueueClass();
      const queue = new SoundQueue();
      const node = this.ctx.createScriptProcessor(1024, 0, 2);
      node.onaudioprocess = (e) => {
        const b = e.outputBuffer;
        const report = queue.take(b.getChannelData(0), b.getChannelData(1), e.playbackTime);
        if (report) this.report(report);
      };
      this.post = (m) => queue.message(m);
      node.connect(this.gain);
      this.kind = 'script processor';
    }
    // No audio output: the queue is played on the page's own clock, in
    // blocks as an output takes them, and its reports pace the run as the
    // output's would.
    goSilent() {
      if (this.silent) return;
      this.silent = true;
      if (this.ctx) this.ctx.close().catch(() => {});
      this.ctx = null;
      this.gain = null;
      this.rate = kSilentRate;
      this.kind = 'no audio output: the page\'s own clock';
      const SoundQueue = soundQueueClass();
      const queue = new SoundQueue();
      this.post = (m) => queue.message(m);
      this.clock = {base: 0, from: performance.now(), running: true};
      const block = 512, left = new Float32Array(block), right = new Float32Array(block);
      let taken = 0;  // frames
      setInterval(() => {
        const due = Math.floor(this.clockSeconds() * this.rate);
        // After a long gap (a background tab) the output starts again from now.
        if (due - taken > this.rate) taken = due - block;
        while (taken + block <= due) {
          const report = queue.take(left, right, taken / this.rate);
          taken += block;
          if (report) this.report(report);
        }
      }, 10);
    }
    clockSeconds() {
      const c = this.clock;
      return c.base + (c.running ? (performance.now() - c.from) / 1000 : 0);
    }
    // Holds the output (and its clock) or lets it go on.
    pause(on) {
      if (this.ctx) {
        (on ? this.ctx.suspend() : this.ctx.resume()).catch(() => {});
        return;
      }
      const c = this.clock;
      if (!c || on !== c.running) return;
      if (on) {
        c.base = this.clockSeconds();
        c.running = false;
      } else {
        c.from = performance.now();
        c.running = true;
      }
    }
    state() { return this.ctx ? this.ctx.state : this.clock.running ? 'silent' : 'silent, held'; }
    time() { return this.ctx ? this.ctx.currentTime : this.clockSeconds(); }
    report(r) {
      if (r.gen !== this.gen) return;
      this.last = r;
      this.onreport(r);
    }
    // A new run's sound: what is queued is dropped.
    reset(gen, prime) {
      this.gen = gen;
      this.pending = 0;
      this.last = null;
      this.pos = 0;
      this.post({reset: gen, prime});
    }
    hold() { this.reset(-1, 0); }
    // The card's sound is gathered here and sent to the output in blocks
    // (at each of the run's waits), not in every small piece the run makes.
    push(samples) {
      const n = samples.length >> 1;
      if (this.pending + n > this.left.length) {
        const size = Math.max(2 * this.left.length, this.pending + n);
        const left = new Float32Array(size), right = new Float32Array(size);
        left.set(this.left.subarray(0, this.pending));
        right.set(this.right.subarray(0, this.pending));
        this.left = left;
        this.right = right;
      }
      const left = this.left, right = this.right;
      for (let i = 0, j = this.pending; i < n; ++i, ++j) {
        left[j] = samples[2 * i] / 32768;
        right[j] = samples[2 * i + 1] / 32768;
      }
      this.pending += n;
      // A run that does not wait (one slower than real time) still sends.
      if (this.pending >= 1024) this.flush();
    }
    flush() {
      if (!this.pending) return;
      const prime = M._web_sound_target();
      const left = this.left.slice(0, this.pending), right = this.right.slice(0, this.pending);
      this.pending = 0;
      this.post({gen: this.gen, left, right, prime}, [left.buffer, right.buffer]);
    }
    end() {
      this.flush();
      this.post({gen: this.gen, ended: true});
    }
    // The context time at the speakers now.
    audibleTime() {
      const ctx = this.ctx;
      if (!ctx) return this.clockSeconds();
      if (ctx.getOutputTimestamp) {
        const ts = ctx.getOutputTimestamp();
        if (ts.performanceTime > 0) {
          if (ctx.state !== 'running') return ts.contextTime;
          return ts.contextTime + (performance.now() - ts.performanceTime) / 1000;
        }
      }
      return ctx.currentTime - (ctx.outputLatency || ctx.baseLatency || 0);
    }
    // Frames of this run's sound heard so far.
    heard() {
      const r = this.last;
      if (!r) return 0;
      let pos = r.played - r.taken + (this.audibleTime() - r.time) * this.rate;
      // Ahead of the last report by at most a few blocks, while it plays.
      pos = Math.min(pos, r.starving ? r.played : r.played + 2048);
      this.pos = Math.max(this.pos, pos);
      return this.pos;
    }
    setVolume(volume, muted) {
      // The viewer's loudness (web_volume_gain); silent until it is loaded.
      if (this.gain) this.gain.gain.value = M ? M._web_volume_gain(volume, muted) : 0;
    }
  }

  // --- The picture ------------------------------------------------------------
  const stage = $('stage'), screen = $('screen');
  const screenCtx = screen.getContext('2d', {alpha: false});
  const frameCanvas = document.createElement('canvas');  // the VGA's own pixels
  const frameCtx = frameCanvas.getContext('2d', {alpha: false});
  let havePicture = false;

  // The picture's rectangle: the largest 4:3 one in the stage, centred, for
  // every mode. Inside it the frame is scaled by whole factors on the page
  // (each pixel a block of whole pixels) and the rest by the browser's
  // linear filter: crisp, with blends only across pixel edges. The CRT look
  // is drawn at the rectangle's own size, row by row of the display's lines.
  function layout() {
    const dpr = window.devicePixelRatio || 1;
    const W = Math.max(1, Math.round(stage.clientWidth * dpr));
    const H = Math.max(1, Math.round(stage.clientHeight * dpr));
    let w, h;
    if (W * 3 >= H * 4) {
      h = H;
      w = Math.max(1, Math.round(H * 4 / 3));
    } else {
      w = W;
      h = Math.max(1, Math.round(W * 3 / 4));
    }
    const fw = frameCanvas.width, fh = frameCanvas.height;
    let bw = fw * Math.max(1, Math.floor(w / fw)), bh = fh * Math.max(1, Math.floor(h / fh));
    if (crt) {
      bw = w;
      bh = h;
    }
    if (screen.width !== bw || screen.height !== bh) {
      screen.width = bw;
      screen.height = bh;
    }
    Object.assign(screen.style, {
      left: (W - w) / 2 / dpr + 'px', top: (H - h) / 2 / dpr + 'px',
      width: w / dpr + 'px', height: h / dpr + 'px'});
    placeInspector((W - w) / 2, (H - h) / 2, w, h, dpr);
    laidOut = true;
  }
  // Done again only when the stage or the frame's size changes: reading the
  // stage's size makes the browser lay the page out.
  let laidOut = false;
  function blit() {
    if (!laidOut) layout();
    screenCtx.imageSmoothingEnabled = false;
    screenCtx.drawImage(frameCanvas, 0, 0, screen.width, screen.height);
    if (crt) drawCrt();
  }

  // The CRT look, as the window's: each row lies in one of the display's 400
  // lines, the beam brightest at the line's centre; towards its edges the
  // beam fades (cos^2, by up to half) and the gap is filled with a glow (the
  // frame through a linear filter). An aperture grille keeps of every three
  // columns one's red, one's green, one's blue whole, the others at 7/8.
  const kDisplayLines = 400, kGapEighths = 4;
  let crt = false;
  const crtParts = {w: 0, h: 0, beam: null, glowMask: null, glow: null};
  function maskCanvas(w, h, value) {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const cx = c.getContext('2d');
    const img = cx.createImageData(w, h), d = img.data;
    for (let y = 0; y < h; ++y) {
      const top = y * kDisplayLines / h, c2 = Math.cos(Math.PI * (top - Math.floor(top))) ** 2;
      const g = Math.round(kGapEighths * c2);
      for (let x = 0; x < w; ++x) {
        const i = 4 * (y * w + x);
        for (let k = 0; k < 3; ++k) d[i + k] = Math.min(255, value(g, k === x % 3 ? 256 : 224));
        d[i + 3] = 255;
      }
    }
    cx.putImageData(img, 0, 0);
    return c;
  }
  function drawCrt() {
    const w = screen.width, h = screen.height, p = crtParts;
    if (p.w !== w || p.h !== h) {
      p.beam = maskCanvas(w, h, (g, keep) => keep * (8 - g) / 8);
      p.glowMask = maskCanvas(w, h, (g, keep) => keep * g / 16);
      p.glow = document.createElement('canvas');
      p.glow.width = w;
      p.glow.height = h;
      p.w = w;
      p.h = h;
    }
    const gx = p.glow.getContext('2d', {alpha: false});
    gx.imageSmoothingEnabled = true;
    gx.globalCompositeOperation = 'copy';
    gx.drawImage(frameCanvas, 0, 0, w, h);
    gx.globalCompositeOperation = 'multiply';
    gx.drawImage(p.glowMask, 0, 0);
    screenCtx.globalCompositeOperation = 'multiply';
    screenCtx.drawImage(p.beam, 0, 0);
    screenCtx.globalCompositeOperation = 'lighter';
    screenCtx.drawImage(p.glow, 0, 0);
    screenCtx.globalCompositeOperation = 'source-over';
  }
  function setCrt(on) {
    crt = on;
    laidOut = false;
    if (havePicture) blit();
    $('crt').setAttribute('aria-pressed', String(on));
    remember();
  }
  function drawPicture() {
    const w = M._web_picture_width(), h = M._web_picture_height(), p = M._web_picture();
    if (frameCanvas.width !== w || frameCanvas.height !== h) {
      frameCanvas.width = w;
      frameCanvas.height = h;
      laidOut = false;
    }
    const bytes = new Uint8ClampedArray(M.HEAPU8.buffer, p, w * h * 4);
    frameCtx.putImageData(new ImageData(bytes, w, h), 0, 0);
    blit();
    havePicture = true;
  }
  new ResizeObserver(() => {
    laidOut = false;
    if (havePicture) blit();
  }).observe(stage);

  // --- The player ---------------------------------------------------------------
  const scenes = [];  // {name, seconds}, from the timeline run
  let length = 0;     // seconds, the closing screen's hold included
  let sound = null, soundReady = false;
  // What the viewer's session says (web_state), at each refresh.
  let started = false, running = false, paused = false, ended = false, failed = false;
  let seeking = false;
  let volume = 100, muted = false, overlayOn = false;
  let runStart = 0;   // clocks: the current run's first frame and sound
  let waiter = null;  // resolves the run's wait for the sound
  let clickAt = 0, firstFrameMs = null, pictures = 0;

  function wake() {
    const w = waiter;
    waiter = null;
    if (!w) return;
    clearTimeout(w.timer);
    w.resolve();
  }

  // What the module calls (Module.intro).
  const page = {
    runStart(run, t) {
      runStart = t;
      sound.reset(run, M._web_sound_target());
      const tap = window.introSoundTap;
      if (tap) {
        tap.runs.push({start: t / clocksPerSecond, data: new Int16Array(2 * tap.frames), n: 0});
      }
    },
    sound(samples) {
      sound.push(samples);
      const tap = window.introSoundTap, run = tap && tap.runs[tap.runs.length - 1];
      if (run && run.n < run.data.length) {
        const part = samples.subarray(0, Math.min(samples.length, run.data.length - run.n));
        run.data.set(part, run.n);
        run.n += part.length;
      }
    },
    scene(name, seconds) { scenes.push({name, seconds}); },
    // Until the output's next report (or a seek, a pause's end); a while
    // at most, should the output go quiet.
    waitForSound() {
      sound.flush();
      return new Promise((resolve) => {
        waiter = {resolve, timer: setTimeout(wake, paused ? 250 : 50)};
      });
    },
    // Another task of the page's event loop, without a timer's clamping.
    yieldToPage() {
      return new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
      });
    },
    // The session's calls: a wait ends, a seek holds the sound, a pause or
    // play, the run's end, the volume.
    wake() { wake(); },
    holdSound() { sound.hold(); },
    pauseSound(on) {
      paused = on;
      if (soundReady) sound.pause(on);
      wake();
      if (on) addressAtShown();
      updateBar();
      updateMedia();
    },
    endSound() {
      ended = true;
      sound.end();
      updateBar();
      updateMedia();
    },
    volume(v, m) { showVolume(v, m); },
    progress(seconds, frames) {
      $('summary').textContent =
          `Running the whole intro offline: ${seconds.toFixed(1)} s, ${frames} frames`;
    },
  };

  function currentScene(seconds) {
    let index = -1;
    for (let i = 0; i < scenes.length; ++i) {
      if (scenes[i].seconds <= seconds + 1e-6) index = i;
    }
    return index;
  }
  function shownSeconds() { return M ? M._web_shown_seconds() : 0; }
  // Where the intro ends and its closing screen begins (the run shows it
  // for a hold after that, which the length includes): the furthest a seek
  // goes.
  const kClosingScreenSeconds = 3;
  function closingSeconds() { return Math.max(0, length - kClosingScreenSeconds); }

  // --- Times in the address -----------------------------------------------------
  // ?t= as seconds (47.3, 90s), minutes and seconds (1m30s, 1:30) or hours
  // too (1h2m3s); null when it is none of these.
  function parseTime(text) {
    const t = text.trim().toLowerCase();
    const number = '(\\d+(?:\\.\\d*)?|\\.\\d+)';
    let m = new RegExp(`^${number}s?$`).exec(t);
    if (m) return Number(m[1]);
    m = new RegExp(`^(?:(\\d+)h)?(?:(\\d+)m)?(?:${number}s)?$`).exec(t);
    if (m && t) return 3600 * Number(m[1] || 0) + 60 * Number(m[2] || 0) + Number(m[3] || 0);
    m = new RegExp(`^(?:(\\d+):)?(\\d+):(\\d\\d(?:\\.\\d*)?)$`).exec(t);
    if (m) return 3600 * Number(m[1] || 0) + 60 * Number(m[2]) + Number(m[3]);
    return null;
  }
  // The time as the address writes it: seconds, to hundredths at most.
  function timeText(seconds) { return String(Math.round(seconds * 100) / 100); }
  // The address without ?t and ?scene, then with what is given.
  function setAddress(params) {
    if (offline || !history.replaceState) return;
    const url = new URL(location.href);
    url.searchParams.delete('t');
    url.searchParams.delete('scene');
    for (const [k, v] of Object.entries(params)) url.searchParams.set(k, v);
    try {
      history.replaceState(history.state, '', url.search ? url.href : url.pathname + url.hash);
    } catch (e) {
      // An address the browser refuses (a sandboxed frame) stays as it was.
    }
  }
  // Paused, the address opens at the frame shown: the run starts at the first
  // frame at or after the time, so the time is rounded down.
  let addressShown = -1;  // the frame time the address was set to, paused
  function addressAtShown() {
    const now = shownSeconds();
    addressShown = now;
    const t = Math.floor(now * 100) / 100;
    setAddress(t > 0 ? {t: String(t)} : {});
  }
  // Where the address starts the run, and a message where it says nothing
  // usable.
  function startFromQuery() {
    const notes = [];
    let seconds = 0, scene = '';
    const t = query.get('t'), name = query.get('scene');
    // What the address says, shortened to fit the message's line.
    const quoted = (text) => `"${text.length > 24 ? text.slice(0, 24) + '\u2026' : text}"`;
    if (name !== null) {
      if (scenes.some((x) => x.name === name)) {
        scene = name;
      } else {
        notes.push(`There is no scene ${quoted(name)} (${scenes.map((x) => x.name).join(', ')}): ` +
                   'starting at 0:00');
      }
    }
    if (t !== null && !scene) {
      const value = parseTime(t);
      if (value === null || !Number.isFinite(value)) {
        notes.push(`${quoted(t)} is not a time (as 47.3, 90s or 1m30s): starting at 0:00`);
      } else if (value > closingSeconds()) {
        notes.push(`${quoted(t)} is past the end (${clock(length)}): ` +
                   'starting at the closing screen');
        seconds = closingSeconds() - 0.001;
      } else {
        seconds = value;
      }
    }
    return {seconds, scene, notes};
  }

  // --- The run ----------------------------------------------------------------------
  // The viewer's session (web_play) runs for as long as the page is open:
  // it plays, seeks and keeps the closing screen at the end.
  async function play(seconds, scene) {
    running = true;
    try {
      await M.ccall('web_play', 'number', ['number', 'string', 'number', 'number', 'number'],
                    [seconds, scene || '', sound.rate, volume, muted ? 1 : 0], {async: true});
    } catch (e) {
      console.error('intro: the run failed: ' + e);
    }
    running = false;
    ended = true;
    sound.end();
    updateBar();
    updateMedia();
  }
  // The session's commands, in the order of app::ViewerCommand.
  const kCommands = ['togglePause', 'play', 'pause', 'stepForward', 'stepBack', 'back', 'forward',
                     'secondBack', 'secondForward', 'previousScene', 'nextScene', 'home', 'end',
                     'volumeUp', 'volumeDown', 'mute', 'reverse'];
  function command(name) {
    if (!started || !soundReady) return;
    M._web_command(kCommands.indexOf(name));
  }
  // A seek to `seconds` (the bar, the media keys); past the last frame,
  // the closing screen.
  function seek(seconds) {
    if (!started || !soundReady) return;
    M._web_seek_to(Math.max(0, seconds || 0));
  }
  function togglePause() {
    if (!started) start();
    else command('togglePause');
  }
  // A seek key held down: its repeats scrub, silent, until it is let go.
  let scrubKey = null;
  function seekKey(e, name, step) {
    if (e.repeat && started && soundReady) {
      scrubKey = e.key;
      M._web_scrub_by(step);
    } else {
      command(name);
    }
  }
  function keyUp(e) {
    if (scrubKey === null || e.key !== scrubKey) return;
    scrubKey = null;
    M._web_scrub_end(NaN);
  }

  // --- Volume and mute, kept for the next visit -----------------------------------
  const kMemory = 'sideways-intro';
  function recall() {
    try {
      const m = JSON.parse(localStorage.getItem(kMemory) || '{}');
      if (Number.isInteger(m.volume) && m.volume >= 0 && m.volume <= 100) volume = m.volume;
      if (typeof m.muted === 'boolean') muted = m.muted;
      if (typeof m.crt === 'boolean') crt = m.crt;
    } catch (e) {
      // Nothing kept, or storage the page may not use: the defaults.
    }
  }
  function remember() {
    try {
      localStorage.setItem(kMemory, JSON.stringify({volume, muted, crt}));
    } catch (e) {
      // Storage full or not allowed: forgotten on reload.
    }
  }
  // A volume control: the session's volume once it runs, which shows it.
  function setVolume(v, m) {
    v = Math.min(100, Math.max(0, Math.round(v)));
    if (M && M._web_state() & 32) M._web_set_volume(v, m ? 1 : 0);
    else showVolume(v, m);
  }
  function showVolume(v, m) {
    volume = v;
    muted = m;
    if (sound) sound.setVolume(volume, muted);
    $('volume').value = volume;
    $('volume').setAttribute('aria-valuetext', `${volume}%${muted ? ', muted' : ''}`);
    const off = muted || volume === 0;
    $('mute').innerHTML = off ? icons.muted : icons.sound;
    $('mute').setAttribute('aria-pressed', String(muted));
    $('mute').setAttribute('aria-label', 'Mute');
    remember();
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else {
      const p = $('player');
      if (p.requestFullscreen) p.requestFullscreen().catch(() => {});
    }
  }
  // The inspector (I): the viewer core's panel of the frame shown, at the
  // picture's right, a whole number of device pixels a pixel.
  const inspector = $('inspector');
  let inspectorOn = false;
  function placeInspector(x, y, w, h, dpr) {
    if (!M || !M._web_inspector_scale) return;
    const scale = M._web_inspector_scale(w, h), kMargin = 8;
    const pw = M._web_inspector_width() * scale, ph = M._web_inspector_height() * scale;
    Object.assign(inspector.style, {
      left: (x + w - kMargin - pw) / dpr + 'px', top: (y + kMargin) / dpr + 'px',
      width: pw / dpr + 'px', height: ph / dpr + 'px'});
  }
  function drawInspector() {
    if (!inspectorOn || !M || !M._web_inspector_update()) return;
    const w = M._web_inspector_width(), h = M._web_inspector_height();
    if (inspector.width !== w || inspector.height !== h) {
      inspector.width = w;
      inspector.height = h;
    }
    const bytes = new Uint8ClampedArray(M.HEAPU8.buffer, M._web_inspector_pixels(), w * h * 4);
    inspector.getContext('2d').putImageData(new ImageData(bytes, w, h), 0, 0);
  }
  function toggleInspector() {
    inspectorOn = !inspectorOn;
    inspector.hidden = !inspectorOn;
    $('inspect').setAttribute('aria-pressed', String(inspectorOn));
    laidOut = false;
    if (havePicture) blit();
    drawInspector();
  }
  // What the panel shows: its frame's time, the row and the scene.
  function inspectorFigures() {
    if (!inspectorOn || !M || !started) return null;
    const [seconds, order, pattern, row, scene] =
        M.UTF8ToString(M._web_inspector_figures()).split(' ');
    return {seconds: Number(seconds), order: Number(order), pattern: Number(pattern),
            row: Number(row), scene: scene === '-' ? '' : scene};
  }
  function toggleOverlay() {
    overlayOn = !overlayOn;
    $('overlay').hidden = !overlayOn;
    $('info').setAttribute('aria-pressed', String(overlayOn));
    lastOverlay = 0;
    if (overlayOn && M && started) $('overlay').textContent = overlayText();
  }
  function showHelp(on) {
    const help = $('help');
    if (on === help.hidden) {
      help.hidden = !on;
      $('keys').setAttribute('aria-pressed', String(on));
      if (on) $('help-close').focus();
    }
  }

  const icons = {
    sound: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M3 9h4l5-4v14l-5-4H3z"/><path d="M15 8.5a5 5 0 0 1 0 7M17.5 6a8.5 8.5 0 0 1 0 12" fill="none" stroke="currentColor" stroke-width="2"/></svg>',
    muted: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M3 9h4l5-4v14l-5-4H3z"/><path d="M15 9l6 6M21 9l-6 6" fill="none" stroke="currentColor" stroke-width="2"/></svg>',
    pause: 'M6 5h4v14H6zM14 5h4v14h-4z',
    play: 'M7 4l13 8-13 8z',
  };

  function clock(s) {
    const m = Math.floor(s / 60), rest = Math.floor(s - 60 * m);
    return `${m}:${String(rest).padStart(2, '0')}`;
  }
  function clockTenths(s) {
    const tenths = Math.floor(s * 10 + 1e-6);
    return `${clock(tenths / 10)}.${tenths % 10}`;
  }

  // --- One-line messages -------------------------------------------------------------
  let noteTimer = 0;
  function showNote(text, ms = 10000) {
    const note = $('note');
    note.textContent = text;
    note.title = text;
    note.hidden = false;
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => { note.hidden = true; }, ms);
  }

  // --- The bar -----------------------------------------------------------------------
  // It changes only where its content does (a repaint of the page costs
  // more than the picture's own drawing where it is drawn on the CPU).
  const bar = {icon: '', text: '', fill: -1, scene: -2, label: ''};
  let dragging = null;  // the time under the pointer while the bar is dragged
  function updateBar() {
    const now = dragging !== null ? dragging : shownSeconds();
    const playing = started && !paused && !ended;
    const icon = playing ? icons.pause : icons.play;
    if (icon !== bar.icon) {
      $('playicon').setAttribute('d', bar.icon = icon);
      $('play').setAttribute('aria-label', playing ? 'Pause' : 'Play');
      $('play').title = playing ? 'Pause (Space)' : 'Play (Space)';
    }
    const text = `${clock(now)} / ${clock(length)}`;
    if (text !== bar.text) {
      $('time').textContent = bar.text = text;
      const scrub = $('scrub');
      scrub.setAttribute('aria-valuenow', String(Math.floor(now)));
      const i = currentScene(now);
      scrub.setAttribute('aria-valuetext',
                         `${clock(now)} of ${clock(length)}${i >= 0 ? ', ' + scenes[i].name : ''}`);
    }
    const fill = length ? Math.round(10000 * Math.min(1, now / length)) / 10000 : 0;
    if (fill !== bar.fill) {
      $('progress').style.transform = `scaleX(${bar.fill = fill})`;
      $('thumb').style.left = `${100 * fill}%`;
    }
    const i = currentScene(shownSeconds());
    if (i !== bar.scene) {
      bar.scene = i;
      $('scene').textContent = i >= 0 ? scenes[i].name : '';
      updateMedia();
    }
  }
  function buildMarks() {
    const marks = $('marks');
    scenes.forEach((s) => {
      if (s.seconds <= 0) return;
      const m = document.createElement('span');
      m.style.left = `${100 * s.seconds / length}%`;
      marks.appendChild(m);
    });
    $('scrub').setAttribute('aria-valuemax', String(Math.floor(length)));
  }
  // The bar's time under the pointer: to tenths, or a scene's start within a
  // few pixels of its mark.
  const kMarkSnapPx = 5;
  function barTarget(clientX) {
    const r = $('track').getBoundingClientRect();
    const x = Math.min(Math.max(clientX - r.left, 0), r.width);
    for (const s of scenes) {
      if (s.seconds > 0 && Math.abs(x - r.width * s.seconds / length) <= kMarkSnapPx) {
        return {seconds: s.seconds, scene: s.name};
      }
    }
    const seconds = Math.min(Math.round(10 * length * x / Math.max(1, r.width)) / 10,
                             closingSeconds());
    return {seconds, scene: ''};
  }
  function showHover(clientX) {
    const to = barTarget(clientX), hover = $('hover');
    const i = currentScene(to.seconds);
    hover.textContent = `${clockTenths(to.seconds)}${i >= 0 ? '  ' + scenes[i].name : ''}`;
    const r = $('scrub').getBoundingClientRect();
    hover.hidden = false;
    // Kept inside the bar at its ends.
    const half = hover.offsetWidth / 2;
    const x = Math.min(Math.max(clientX - r.left, half), r.width - half);
    hover.style.left = `${x}px`;
    return to;
  }
  // A drag scrubs: the picture follows the pointer's time, silent (the
  // session merges the times that come while one is being reached); the
  // release plays on from there.
  function dragTo(to) {
    dragging = to.seconds;
    updateBar();
    if (started && soundReady) M._web_scrub(to.seconds);
  }
  function setUpScrub() {
    const scrub = $('scrub');
    let pointer = null;
    scrub.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !length) return;
      e.preventDefault();
      pointer = e.pointerId;
      scrub.setPointerCapture(e.pointerId);
      scrub.classList.add('dragging');
      if (!started) {
        start().then(() => {
          if (pointer === null) seek(barTarget(e.clientX).seconds);
        });
      }
      dragTo(showHover(e.clientX));
    });
    scrub.addEventListener('pointermove', (e) => {
      if (!length) return;
      const to = showHover(e.clientX);
      if (pointer === e.pointerId) dragTo(to);
    });
    const end = (e, seekThere) => {
      if (pointer !== e.pointerId) return;
      pointer = null;
      scrub.classList.remove('dragging');
      const to = barTarget(e.clientX);
      if (seekThere) setAddress(to.seconds > 0 ? {t: timeText(to.seconds)} : {});
      if (started && soundReady) M._web_scrub_end(seekThere ? to.seconds : NaN);
      dragging = null;
      if (e.pointerType !== 'mouse') $('hover').hidden = true;
      updateBar();
    };
    scrub.addEventListener('pointerup', (e) => end(e, true));
    scrub.addEventListener('pointercancel', (e) => end(e, false));
    scrub.addEventListener('pointerleave', () => {
      if (pointer === null) $('hover').hidden = true;
    });
  }

  // --- Media keys and the system's player (Media Session) --------------------------
  const media = 'mediaSession' in navigator ? navigator.mediaSession : null;
  let mediaTitle = '';
  function updateMedia() {
    if (!media || !started) return;
    try {
      const i = currentScene(shownSeconds());
      const title = i >= 0 ? scenes[i].name : 'title';
      if (title !== mediaTitle && window.MediaMetadata) {
        mediaTitle = title;
        media.metadata =
            new MediaMetadata({title, artist: 'Sideways', album: "Sideways' 32 KB intro"});
      }
      media.playbackState = paused || ended ? 'paused' : 'playing';
      if (media.setPositionState && length) {
        media.setPositionState({duration: length, playbackRate: 1,
                                position: Math.min(length, shownSeconds())});
      }
    } catch (e) {
      // A browser with less of the API: the rest still works.
    }
  }
  function setUpMedia() {
    if (!media) return;
    const on = (action, f) => {
      try {
        media.setActionHandler(action, f);
      } catch (e) {
        // An action this browser does not know.
      }
    };
    on('play', () => (started ? command('play') : start()));
    on('pause', () => command('pause'));
    on('seekbackward', (d) => seek(shownSeconds() - (d.seekOffset || kSeekStep)));
    on('seekforward', (d) => seek(shownSeconds() + (d.seekOffset || kSeekStep)));
    on('seekto', (d) => seek(d.seekTime));
    on('previoustrack', () => command('previousScene'));
    on('nexttrack', () => command('nextScene'));
  }

  // The viewer's overlay lines (web_overlay), and the audio output's kind.
  function overlayText() {
    const reported = !!(sound && sound.last);
    const text = M.UTF8ToString(M._web_overlay(reported, reported ? sound.last.underruns : 0));
    return text + (sound ? `${sound.rate} Hz, ${sound.kind || ''}` : '');
  }

  // Each display refresh: the newest frame due by the sound heard now.
  let lastOverlay = 0;
  function refresh(t) {
    requestAnimationFrame(refresh);
    if (!started || !M || !soundReady) return;
    const heard = runStart + sound.heard() * clocksPerSecond / sound.rate;
    if (M._web_take_frame(heard)) {
      drawPicture();
      ++pictures;
      if (firstFrameMs === null) {
        firstFrameMs = performance.now() - clickAt;
        $('start').hidden = true;
      }
    }
    // The session's state; a seek that has landed puts its frame's time in
    // the address.
    const state = M._web_state();
    paused = !!(state & 1);
    ended = !!(state & 8);
    const wasSeeking = seeking;
    seeking = !!(state & 6);
    if (wasSeeking && !seeking) addressAtShown();
    drawInspector();
    // Paused, the output stops a moment later: the address follows the frame
    // that is then shown.
    if (paused && shownSeconds() !== addressShown) addressAtShown();
    updateBar();
    if (overlayOn && t - lastOverlay > 250) {
      $('overlay').textContent = overlayText();
      lastOverlay = t;
    }
  }

  let startPromise = null;
  function start() {
    if (startPromise) return startPromise;
    if (failed) return Promise.resolve();
    started = true;
    clickAt = performance.now();
    $('start').innerHTML = '<span>Loading&hellip;</span>';
    sound = new Sound();
    sound.onreport = (r) => {
      M._web_sound_played(r.played, r.underruns);
      wake();
    };
    startPromise = ready.then(() => sound.ready).then(() => {
      if (failed) return;
      soundReady = true;
      sound.setVolume(volume, muted);
      if (paused) sound.pause(true);
      const from = startFromQuery();
      if (sound.silent) {
        $('nosound').hidden = false;
        from.notes.push('No sound: the browser\'s audio output did not start; the intro plays ' +
                        'on the page\'s own clock');
      }
      if (from.notes.length) showNote(from.notes.join(' \u00b7 '));
      play(from.seconds, from.scene);
      updateMedia();
      requestAnimationFrame(refresh);
    });
    return startPromise;
  }

  const keys = {
    ' ': togglePause, 'p': togglePause,
    'ArrowLeft': (e) => seekKey(e, 'back', -kSeekStep),
    'ArrowRight': (e) => seekKey(e, 'forward', kSeekStep),
    'Shift+ArrowLeft': (e) => seekKey(e, 'secondBack', -kSecondStep),
    'Shift+ArrowRight': (e) => seekKey(e, 'secondForward', kSecondStep),
    '.': () => command('stepForward'), ',': () => command('stepBack'),
    'PageUp': () => command('previousScene'), 'PageDown': () => command('nextScene'),
    'Home': () => command('home'), 'End': () => command('end'),
    '+': () => command('volumeUp'), '=': () => command('volumeUp'),
    '-': () => command('volumeDown'),
    'm': () => setVolume(volume, !muted),
    'r': () => command('reverse'),
    'o': toggleOverlay,
    'i': toggleInspector,
    's': () => setCrt(!crt),
    'F11': toggleFullscreen, 'f': toggleFullscreen,
    '?': () => showHelp($('help').hidden), 'F1': () => showHelp($('help').hidden),
    'Escape': () => showHelp(false),
  };
  // Keys a focused control takes for itself.
  const ownKeys = {
    BUTTON: [' ', 'Enter'],
    INPUT: ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown'],
  };
  function onKey(e) {
    if (e.ctrlKey || e.metaKey) return;
    const target = e.target && e.target.tagName;
    if ((ownKeys[target] || []).includes(e.key)) return;
    let name = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (e.key === 'Enter' && e.altKey) name = 'F11';
    if (e.shiftKey && (name === 'ArrowLeft' || name === 'ArrowRight')) name = 'Shift+' + name;
    if (target === 'DIV' && e.target.id === 'scrub') {
      if (e.key === 'ArrowUp') name = 'ArrowRight';
      if (e.key === 'ArrowDown') name = 'ArrowLeft';
    }
    const action = keys[name];
    if (name === 'Escape') {
      if (!$('help').hidden) action();
      return;  // and the browser leaves fullscreen
    }
    if (name === '?' || name === 'F1' || (!$('help').hidden && action)) {
      e.preventDefault();
      if (name === '?' || name === 'F1') action();
      return;
    }
    if (!started) {
      // The first key only starts the page (as a click does), unless it
      // is one that needs no run: moving the focus, fullscreen, the look.
      if (e.key === 'Tab' || name === 'F11' || e.altKey) return;
      e.preventDefault();
      if (name === 's' || name === 'm') action();
      else start();
      return;
    }
    if (!action) return;
    e.preventDefault();
    action(e);
  }

  function setUpPlayer() {
    recall();
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', keyUp);
    // A click on the picture pauses and resumes; a tap (touch) shows and
    // hides the bar instead, whose play button pauses.
    let touched = false;
    stage.addEventListener('pointerdown', (e) => { touched = e.pointerType === 'touch'; });
    stage.addEventListener('click', (e) => {
      if (!$('help').hidden) {
        if (e.target === $('help')) showHelp(false);
        return;
      }
      if (!started) start();
      else if (touched) toggleBar();
      else togglePause();
    });
    stage.addEventListener('dblclick', (e) => { if (!touched && started) toggleFullscreen(); });
    // A mouse's button leaves the keyboard's focus where it was; Tab moves it.
    document.querySelectorAll('#bar button').forEach((el) => {
      el.addEventListener('mousedown', (e) => e.preventDefault());
    });
    $('play').addEventListener('click', togglePause);
    $('mute').addEventListener('click', () => setVolume(volume, !muted));
    $('volume').addEventListener('input', (e) => setVolume(Number(e.target.value), false));
    $('info').addEventListener('click', toggleOverlay);
    $('inspect').addEventListener('click', toggleInspector);
    $('crt').addEventListener('click', () => setCrt(!crt));
    $('keys').addEventListener('click', () => showHelp($('help').hidden));
    $('help-close').addEventListener('click', (e) => {
      e.stopPropagation();
      showHelp(false);
    });
    $('full').addEventListener('click', toggleFullscreen);
    document.addEventListener('fullscreenchange', () => {
      const full = !!document.fullscreenElement;
      $('player').classList.toggle('full', full);
      $('full').setAttribute('aria-pressed', String(full));
      $('full').setAttribute('aria-label', full ? 'Leave fullscreen' : 'Fullscreen');
    });
    // In fullscreen the bar and the pointer go after two still seconds (a
    // mouse's: a finger's taps show and hide the bar).
    let idleTimer = 0;
    document.addEventListener('pointermove', (e) => {
      if (e.pointerType === 'touch') return;
      $('player').classList.remove('idle');
      clearTimeout(idleTimer);
      idleTimer = setTimeout(() => $('player').classList.add('idle'), 2000);
    });
    // A tap: the bar goes, or comes back (in fullscreen, for a few seconds).
    function toggleBar() {
      const p = $('player');
      if (p.classList.contains('full')) {
        clearTimeout(idleTimer);
        if (p.classList.toggle('idle')) return;
        idleTimer = setTimeout(() => p.classList.add('idle'), 4000);
      } else {
        p.classList.toggle('nobar');
      }
    }
    // Back from a background tab: a longer sound queue for the moments the
    // browser takes to catch up.
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden && M && started) M._web_sound_stall(0.2);
    });
    setUpScrub();
    setUpMedia();
    setVolume(volume, muted);
    $('crt').setAttribute('aria-pressed', String(crt));
    updateBar();
  }

  async function runOffline() {
    $('player').style.display = 'none';
    $('offline').style.display = 'block';
    const t0 = performance.now();
    const text = await M.ccall('web_offline', 'string', [], [], {async: true});
    const ms = performance.now() - t0;
    const lines = text.trimEnd().split('\n');
    const frames = lines.length - 1;
    $('summary').textContent =
        `The whole intro offline in ${(ms / 1000).toFixed(2)} s: ${frames} frames\n` +
        `last frame  ${lines[frames - 1]}\nsound       ${lines[frames]}`;
    $('hashes').textContent = text;
    window.introOfflineSeconds = ms / 1000;
    window.introResult = text;
    // Another whole run in the same page, for a test of runs after runs.
    window.introOfflineAgain = () => M.ccall('web_offline', 'string', [], [], {async: true});
  }

  // Figures for tests and the curious. With window.introSoundTap set to
  // {frames: N, runs: []}, the first N frames of each run's sound are kept
  // there, with the run's start in seconds.
  window.introStats = () => ({
    started, running, paused, ended, seeking, firstFrameMs, pictures, volume, muted, overlayOn,
    crt,
    fullscreen: !!document.fullscreenElement,
    shownSeconds: shownSeconds(),
    lastSeekMs: M && M._web_seek_ms ? M._web_seek_ms() : -1,
    shownHash: M && M._web_picture_width() ? M.UTF8ToString(M._web_shown_hash()) : '',
    framesShown: M ? M._web_frames_shown() : 0,
    framesMissed: M ? M._web_frames_missed() : 0,
    audioState: sound && soundReady ? sound.state() : 'none',
    audioTime: sound && soundReady ? sound.time() : 0,
    sampleRate: sound && soundReady ? sound.rate : 0,
    soundOutput: sound ? sound.kind : '',
    silent: !!(sound && sound.silent),
    underruns: sound && sound.last ? sound.last.underruns : 0,
    scenes: scenes.slice(), length,
    inspector: inspectorFigures(),
  });

  // A seek as the bar's click makes it, for tests.
  window.introSeekTo = (seconds) => seek(seconds);

  // Served from a file the browser loads no WebAssembly: the page says so
  // and does nothing else.
  function cannotRun(why) {
    failed = true;
    const s = $('start');
    s.innerHTML = `<span>${why}.</span>`;
    s.disabled = true;
    s.hidden = false;
    $('summary').textContent = why + '.';
  }
  if (location.protocol === 'file:') {
    cannotRun('The page needs a web server: make serve-web, or any server of this folder');
    return;
  }
  if (typeof createIntro !== 'function') {
    cannotRun('The intro could not be loaded (intro.js is missing)');
    console.error('intro: intro.js did not load');
    return;
  }

  // The intro's console output (its closing lines) goes to the browser's
  // console, as to standard output; the timeline's run says nothing.
  let quiet = false;
  const print = (text) => { if (!quiet) console.log(text); };
  const ready = createIntro({intro: page, print}).then((m) => {
    M = m;
    clocksPerSecond = M._web_clocks_per_second();
    if (offline) return runOffline();
    quiet = true;
    length = M._web_timeline();
    quiet = false;
    buildMarks();
    updateBar();
  });
  ready.catch((e) => {
    cannotRun('The intro could not be loaded');
    console.error(`intro: the intro could not be loaded: ${e}`);
  });
  if (!offline) setUpPlayer();
})();
