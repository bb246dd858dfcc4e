// The page around the intro: its picture in one 4:3 rectangle with crisp
// pixels, its sound through Web Audio, the window's keys and a control bar
// with the scenes as chapters. With ?offline it runs the whole intro as
// fast as the browser goes and shows the frame hashes instead.
'use strict';

(() => {
  const query = new URLSearchParams(location.search);
  const offline = query.has('offline');
  // Where a link starts the intro, as --seek and --start-at: ?t=SECONDS,
  // ?scene=NAME.
  const startSeconds = Math.max(0, Number(query.get('t')) || 0);
  const startScene = query.get('scene') || '';
  const $ = (id) => document.getElementById(id);
  const kSeekStep = 5;  // seconds, as the window's Left and Right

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

  class Sound {
    // In the gesture that starts the page: the context may start only then.
    constructor() {
      // At the device's own rate, which the card's output is resampled to
      // (once: the browser then passes it on as it is).
      this.ctx = new AudioContext({latencyHint: 'interactive'});
      this.rate = this.ctx.sampleRate;
      this.gain = this.ctx.createGain();
      this.gain.connect(this.ctx.destination);
      this.gen = -1;
      this.left = new Float32Array(8192);  // sound not yet sent
      this.right = new Float32Array(8192);
      this.pending = 0;
      this.last = null;  // the output's last report of this run
      this.pos = 0;      // frames heard, never going back within a run
      this.onreport = () => {};
      this.ready = this.open();
    }
    async open() {
      if (this.ctx.audioWorklet && window.isSecureContext) {
        try {
          const url = URL.createObjectURL(new Blob([workletSource], {type: 'text/javascript'}));
          await this.ctx.audioWorklet.addModule(url);
          URL.revokeObjectURL(url);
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
      this.gain.gain.value = M ? M._web_volume_gain(volume, muted) : 0;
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
  // linear filter: crisp, with blends only across pixel edges.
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
    const bw = fw * Math.max(1, Math.floor(w / fw)), bh = fh * Math.max(1, Math.floor(h / fh));
    if (screen.width !== bw || screen.height !== bh) {
      screen.width = bw;
      screen.height = bh;
    }
    Object.assign(screen.style, {
      left: (W - w) / 2 / dpr + 'px', top: (H - h) / 2 / dpr + 'px',
      width: w / dpr + 'px', height: h / dpr + 'px'});
    laidOut = true;
  }
  // Done again only when the stage or the frame's size changes: reading the
  // stage's size makes the browser lay the page out.
  let laidOut = false;
  function blit() {
    if (!laidOut) layout();
    screenCtx.imageSmoothingEnabled = false;
    screenCtx.drawImage(frameCanvas, 0, 0, screen.width, screen.height);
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
  let length = 0;     // seconds, the closing screen included
  let sound = null;
  let started = false, running = false, paused = false, ended = false;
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

  async function play(seconds, scene) {
    running = true;
    ended = false;
    try {
      await M.ccall('web_play', 'number', ['number', 'string', 'number'],
                    [seconds, scene || '', sound.rate], {async: true});
    } catch (e) {
      console.error('intro: the run failed: ' + e);
    }
    running = false;
    ended = true;
    sound.end();
    updateBar();
  }
  function seek(seconds, scene) {
    if (!started) return;
    seconds = Math.max(0, seconds || 0);
    sound.hold();
    if (running && M.ccall('web_seek', 'number', ['number', 'string'], [seconds, scene || ''])) {
      wake();
    } else if (!running) {
      play(seconds, scene);
    }
  }
  // Page Up and Page Down, by the viewer's rule (web_scene_step).
  function seekScene(step) {
    const to = M._web_scene_step(step);
    if (to === 0) seek(0);
    else if (to > 0) seek(0, M.UTF8ToString(M._web_scene_name(to - 1)));
  }
  function setPaused(on) {
    if (!started) return;
    paused = on;
    (on ? sound.ctx.suspend() : sound.ctx.resume()).catch(() => {});
    wake();
    updateBar();
  }
  function setVolume(v, m) {
    volume = Math.min(100, Math.max(0, v));
    muted = m;
    if (sound) sound.setVolume(volume, muted);
    $('volume').value = volume;
    $('mute').innerHTML = muted || volume === 0 ? icons.muted : icons.sound;
  }
  function stepVolume(step) {
    if (M) setVolume(M._web_step_volume(volume, step), false);
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else {
      const p = $('player');
      if (p.requestFullscreen) p.requestFullscreen().catch(() => {});
    }
  }

  const icons = {
    sound: '<svg viewBox="0 0 24 24"><path d="M3 9h4l5-4v14l-5-4H3z"/><path d="M15 8.5a5 5 0 0 1 0 7M17.5 6a8.5 8.5 0 0 1 0 12" fill="none" stroke="currentColor" stroke-width="2"/></svg>',
    muted: '<svg viewBox="0 0 24 24"><path d="M3 9h4l5-4v14l-5-4H3z"/><path d="M15 9l6 6M21 9l-6 6" fill="none" stroke="currentColor" stroke-width="2"/></svg>',
    pause: 'M6 5h4v14H6zM14 5h4v14h-4z',
    play: 'M7 4l13 8-13 8z',
  };

  function clock(s) {
    const m = Math.floor(s / 60), rest = Math.floor(s - 60 * m);
    return `${m}:${String(rest).padStart(2, '0')}`;
  }
  // The bar changes only where its content does (a repaint of the page
  // costs more than the picture's own drawing where it is drawn on the CPU).
  const bar = {icon: '', text: '', fill: -1, scene: -2};
  function updateBar() {
    const now = shownSeconds();
    const icon = paused || ended || !started ? icons.play : icons.pause;
    if (icon !== bar.icon) $('playicon').setAttribute('d', bar.icon = icon);
    const text = `${clock(now)} / ${clock(length)}`;
    if (text !== bar.text) $('time').textContent = bar.text = text;
    const fill = length ? Math.round(1000 * Math.min(1, now / length)) / 1000 : 0;
    if (fill !== bar.fill) $('progress').style.transform = `scaleX(${bar.fill = fill})`;
    const i = currentScene(now);
    if (i !== bar.scene) {
      bar.scene = i;
      $('chapters').querySelectorAll('button').forEach((b, k) => b.classList.toggle('current', k === i));
    }
  }
  function buildChapters() {
    const bar = $('chapters');
    scenes.forEach((s, i) => {
      const end = i + 1 < scenes.length ? scenes[i + 1].seconds : length;
      const b = document.createElement('button');
      b.textContent = s.name;
      b.title = `${s.name} (${clock(s.seconds)})`;
      b.style.width = `${100 * (end - (i ? s.seconds : 0)) / length}%`;
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        start();
        seek(0, s.name);
      });
      bar.appendChild(b);
    });
  }
  // The viewer's overlay lines (web_overlay), and the audio output's kind.
  function overlayText() {
    const reported = !!(sound && sound.last);
    const text = M.UTF8ToString(M._web_overlay(paused, ended, reported,
                                               reported ? sound.last.underruns : 0, volume, muted));
    return text + (sound ? `${sound.ctx.sampleRate} Hz, ${sound.kind || ''}` : '');
  }

  // Each display refresh: the newest frame due by the sound heard now.
  let lastOverlay = 0;
  function refresh(t) {
    requestAnimationFrame(refresh);
    if (!started || !M || !sound) return;
    const heard = runStart + sound.heard() * clocksPerSecond / sound.rate;
    if (M._web_take_frame(heard)) {
      drawPicture();
      ++pictures;
      if (firstFrameMs === null) {
        firstFrameMs = performance.now() - clickAt;
        $('start').style.display = 'none';
      }
    }
    updateBar();
    if (overlayOn && t - lastOverlay > 250) {
      $('overlay').textContent = overlayText();
      lastOverlay = t;
    }
  }

  let startPromise = null;
  function start() {
    if (startPromise) return startPromise;
    started = true;
    clickAt = performance.now();
    $('start').innerHTML = '<div>Loading&hellip;</div>';
    sound = new Sound();
    sound.setVolume(volume, muted);
    sound.onreport = (r) => {
      M._web_sound_played(r.played, r.underruns);
      wake();
    };
    startPromise = ready.then(() => sound.ready).then(() => {
      sound.setVolume(volume, muted);
      play(startSeconds, scenes.some((x) => x.name === startScene) ? startScene : '');
      requestAnimationFrame(refresh);
    });
    return startPromise;
  }

  const keys = {
    ' ': () => setPaused(!paused), 'p': () => setPaused(!paused),
    'ArrowLeft': () => seek(shownSeconds() - kSeekStep),
    'ArrowRight': () => seek(shownSeconds() + kSeekStep),
    'PageUp': () => seekScene(-1), 'PageDown': () => seekScene(1),
    'Home': () => seek(0),
    '+': () => stepVolume(1), '=': () => stepVolume(1), '-': () => stepVolume(-1),
    'm': () => setVolume(volume, !muted),
    'Tab': () => {
      overlayOn = !overlayOn;
      $('overlay').hidden = !overlayOn;
      lastOverlay = 0;
    },
    'F11': toggleFullscreen, 'f': toggleFullscreen,
  };
  function onKey(e) {
    if (offline || e.ctrlKey || e.metaKey) return;
    let action = keys[e.key.length === 1 ? e.key.toLowerCase() : e.key];
    if (e.key === 'Enter' && e.altKey) action = toggleFullscreen;
    if (!started) {
      // The first key only starts the page (as a click does), unless it
      // is one of the player's.
      if (e.key === 'Tab' || e.key === 'F11' || e.key === 'Escape') return;
      e.preventDefault();
      start();
      return;
    }
    if (!action) return;
    e.preventDefault();
    action();
  }

  function setUpPlayer() {
    window.addEventListener('keydown', onKey);
    stage.addEventListener('click', () => {
      if (!started) start();
      else setPaused(!paused);
    });
    stage.addEventListener('dblclick', toggleFullscreen);
    // The bar's controls never take the keyboard's focus from the page.
    document.querySelectorAll('#bar button, #bar input').forEach((el) => {
      el.addEventListener('mousedown', (e) => { if (el.tagName === 'BUTTON') e.preventDefault(); });
      el.addEventListener('focus', () => el.blur());
    });
    $('play').addEventListener('click', () => {
      if (!started) start();
      else if (ended) seek(0);
      else setPaused(!paused);
    });
    $('mute').addEventListener('click', () => setVolume(volume, !muted));
    $('volume').addEventListener('input', (e) => setVolume(Number(e.target.value), false));
    $('info').addEventListener('click', keys.Tab);
    $('full').addEventListener('click', toggleFullscreen);
    document.addEventListener('fullscreenchange', () => {
      $('player').classList.toggle('full', !!document.fullscreenElement);
    });
    // In fullscreen the bar and the pointer go after two still seconds.
    let idleTimer = 0;
    document.addEventListener('mousemove', () => {
      $('player').classList.remove('idle');
      clearTimeout(idleTimer);
      idleTimer = setTimeout(() => $('player').classList.add('idle'), 2000);
    });
    setVolume(volume, muted);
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
    started, running, paused, ended, firstFrameMs, pictures, volume, muted, overlayOn,
    fullscreen: !!document.fullscreenElement,
    shownSeconds: shownSeconds(),
    shownHash: M && M._web_picture_width() ? M.UTF8ToString(M._web_shown_hash()) : '',
    framesShown: M ? M._web_frames_shown() : 0,
    framesMissed: M ? M._web_frames_missed() : 0,
    audioState: sound ? sound.ctx.state : 'none',
    audioTime: sound ? sound.ctx.currentTime : 0,
    sampleRate: sound ? sound.ctx.sampleRate : 0,
    soundOutput: sound ? sound.kind : '',
    underruns: sound && sound.last ? sound.last.underruns : 0,
    scenes: scenes.slice(), length,
  });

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
    buildChapters();
    updateBar();
  });
  ready.catch((e) => {
    const why = location.protocol === 'file:' ?
        'The page needs a web server (make serve-web, or any other)' :
        'The intro could not be loaded';
    $('start').innerHTML = `<div>${why}.</div>`;
    $('summary').textContent = why + '.';
    console.error(`intro: ${why.toLowerCase()}: ${e}`);
  });
  if (!offline) setUpPlayer();
})();
