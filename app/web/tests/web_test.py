#!/usr/bin/python3
"""The page in a real browser: headless Chromium driven through chromedriver.

    web_test.py SITE INTRO [check...]

SITE is the page's folder (build-web), INTRO the native program, whose
offline outputs are the references. The checks (all by default):

  offline   ?offline runs the whole intro; its text is exactly what
            `sideways-intro --headless --frame-hashes` writes
  play      after a click the title shows within 3 s (the page's picture
            against the native screenshot of the same frame), the audio
            context runs, a pause holds picture and sound, a scene key seeks
  replay    runs after runs in one page: the frames shown from the start
            and after seeks by key and by the bar's marks (the flight, the
            plasma, the cube) are the native run's frames of their times, each
            run's sound is the native sound at the same times (where the
            audio runs at 48 kHz), and ?offline twice gives one text
  scrub     a drag on the bar: the run starts at the time under the pointer
            where it ends, the frame shown is the native one of its time,
            Media Session has its scene and the pause, the CRT look shows
            scanlines, and the address after a pause opens at that frame
  queries   ?t and ?scene good and bad (a message, and the start at 0:00 or
            at the closing screen), the page from a file (it needs a
            server, and does nothing), an audio output that never starts
            (the page plays on, says so, and pauses)
  steps     paused, . and , show the native frames of the next and the previous
            frame times, Shift+Right and Shift+Left those a second on and back;
            play resumes from the frame stepped to
  small     390x844 and 320x568 on a touch screen: every control inside it
            and 40 px or more, taps hide and show the bar; every control
            named and on the Tab key's way, the keys' help (? F1 Escape),
            the volume and mute kept after a reload
  ends      from the closing screen (End, Right, Shift+Right after seeks)
            Home plays on; 80 Shift+Right presses 25 ms apart settle within
            0.5 s of the last; a drag's release seeks no second time; R plays
            the native frames backwards, R again pauses
  inspector I and the inspector's button open and close its panel; the row
            it shows for the frame shown is the one the player's trace
            (modrender --stored --trace) has read by the frame's time, as the
            window's inspector shows it, and its scene the timeline's
  seeks     figures, not checked: each seek's cost to its first frame, across
            the run (make bench runs it)
  measure   figures, not checked: the offline run against the native one,
            the first frame after the click, the CPU of 20 s of play
  shot:FILE a picture of the page playing the flight's title (the README's)

The page must log no error to the console in any of them. Exit status 77
(skipped) when no browser is installed or SITE has no page. For figures by hand:
WEB_TEST_WINDOW=W,H (the browser's window, 1024,800), WEB_TEST_FLAGS (more
Chromium options), WEB_TEST_PROCESSES=1 (each process's share in measure),
WEB_TEST_KEEP=FILE (the page's picture in play).
"""
import base64
import functools
import http.server
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import wave

try:
    from PIL import Image
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError as e:
    print(f'web_test: {e}; skipped')
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..',
                                'tests'))
from testlib import rows_read_by, trace_rows  # noqa: E402

CHROMIUM = shutil.which('chromium') or shutil.which('chromium-browser')
CHROMEDRIVER = shutil.which('chromedriver')
# The title, whole from 1 s on (its fade-in ends at 2.5 s).
TITLE_SECONDS = 1.5


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(site):
    """The page on an HTTP server of its own on localhost; returns its URL."""
    server = http.server.ThreadingHTTPServer(
        ('127.0.0.1', 0), functools.partial(Quiet, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f'http://127.0.0.1:{server.server_address[1]}/'


def browser():
    o = webdriver.ChromeOptions()
    o.binary_location = CHROMIUM
    size = os.environ.get('WEB_TEST_WINDOW', '1024,800')
    for a in ('--headless=new', '--no-sandbox', f'--window-size={size}',
              '--disable-dev-shm-usage', '--mute-audio'):
        o.add_argument(a)
    for a in os.environ.get('WEB_TEST_FLAGS', '').split():
        o.add_argument(a)
    o.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=o)


class Page:
    def __init__(self, driver):
        self.d = driver
        self.errors = []

    def stats(self):
        return self.d.execute_script('return window.introStats()')

    def key(self, key):
        self.d.find_element(By.TAG_NAME, 'body').send_keys(key)

    def check_console(self, what):
        for e in self.d.get_log('browser'):
            if e['level'] in ('SEVERE', 'ERROR'):
                self.errors.append(f'{what}: console: {e["message"]}')
        return self.errors

    def wait(self, condition, timeout, step=0.05):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            value = condition()
            if value:
                return value
            time.sleep(step)
        return condition()


def native_hashes(intro, tmp):
    path = os.path.join(tmp, 'hashes.txt')
    start = time.monotonic()
    usage = os.times()
    subprocess.run([intro, '--headless', '--frame-hashes', path], check=True,
                   stdout=subprocess.DEVNULL)
    after = os.times()
    cpu = (after.children_user - usage.children_user) + (after.children_system -
                                                          usage.children_system)
    with open(path) as f:
        return f.read(), cpu, time.monotonic() - start


def offline(page, url, intro, tmp, figures):
    reference, native_cpu, _ = native_hashes(intro, tmp)
    page.d.get(url + '?offline')
    done = page.wait(lambda: page.d.execute_script('return window.introResult !== undefined'),
                     180, 0.2)
    failures = []
    if not done:
        return ['offline: the run did not end within 180 s']
    text = page.d.execute_script('return window.introResult')
    seconds = page.d.execute_script('return window.introOfflineSeconds')
    if text != reference:
        ours, theirs = text.splitlines(), reference.splitlines()
        first = next((i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b),
                     min(len(ours), len(theirs)))
        failures.append(f'offline: the page\'s hashes differ from the native ones at line '
                        f'{first + 1} ({len(ours)} lines against {len(theirs)})')
    summary = page.d.find_element(By.ID, 'summary').text
    if reference.splitlines()[-1] not in summary:
        failures.append('offline: the page does not show the sound\'s hash')
    figures.append(f'offline: {seconds:.2f} s in the browser, {native_cpu:.2f} s of CPU natively '
                   f'({seconds / native_cpu:.2f}x)')
    return failures


def hashes_by_time(text):
    """{'SECONDS': hash} of a --frame-hashes text."""
    return {v[1]: v[2] for v in (l.split() for l in text.splitlines()) if len(v) == 3}


def native_sound(intro, tmp):
    """The native run's sound, 16-bit stereo at 48 kHz, as bytes."""
    path = os.path.join(tmp, 'native.wav')
    subprocess.run([intro, '--headless', '--wav', path], check=True, stdout=subprocess.DEVNULL)
    with wave.open(path) as w:
        return w.readframes(w.getnframes())


# The first frames of each run's sound, from the page's tap, as bytes.
TAPPED_SOUND = """
    return window.introSoundTap.runs.map((r) => {
      const b = new Uint8Array(r.data.buffer, 0, 2 * r.n);
      let s = '';
      for (let i = 0; i < b.length; i += 8192)
        s += String.fromCharCode.apply(null, b.subarray(i, i + 8192));
      return {start: r.start, data: btoa(s)};
    });"""


AUDIO_AT_48K = """
    const DeviceContext = window.AudioContext;
    window.AudioContext = class extends DeviceContext {
      constructor(options) { super(Object.assign({}, options, {sampleRate: 48000})); }
    };"""


def replay(page, url, intro, tmp, figures):
    failures = []
    reference, _, _ = native_hashes(intro, tmp)
    native = hashes_by_time(reference)
    # ?offline twice in one page: the same text, the native one.
    page.d.get(url + '?offline')
    if not page.wait(lambda: page.d.execute_script('return window.introResult !== undefined'),
                     180, 0.2):
        return ['replay: the offline run did not end within 180 s']
    page.d.set_script_timeout(180)
    again = page.d.execute_async_script(
        'const done = arguments[arguments.length - 1]; window.introOfflineAgain().then(done);')
    first = page.d.execute_script('return window.introResult')
    if not first == again == reference:
        failures.append('replay: ?offline twice in one page: ' +
                        ('the second run differs from the first' if first != again else
                         'the runs differ from the native one'))
    else:
        figures.append('replay: ?offline twice in one page: the native text both times')

    # The audio at 48 kHz, whatever the browser's device runs at: the card's
    # sound is then resampled as natively.
    page.d.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': AUDIO_AT_48K})
    page.d.get(url)
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.execute_script('window.introSoundTap = {frames: 24000, runs: []}')
    page.d.find_element(By.ID, 'stage').click()
    page.wait(lambda: page.stats()['shownSeconds'] >= TITLE_SECONDS, 5)

    def shown(what):
        """The frame on the page while paused, against the native one of its time."""
        page.key(' ')
        page.wait(lambda: page.stats()['paused'], 2)
        time.sleep(0.2)
        s = page.stats()
        at = f'{s["shownSeconds"]:.6f}'
        ok = native.get(at) == s['shownHash']
        figures.append(f'replay: {what}: the frame of {at} s '
                       f'{"is" if ok else "is NOT"} the native one')
        if not ok:
            failures.append(f'replay: {what}: the page shows the frame of {at} s with hash '
                            f'{s["shownHash"]}, natively {native.get(at)}')
        page.key(' ')

    shown('from the start')
    for _ in range(4):  # the credits, the face, the terrain, the flight
        page.key('\ue00f')
        time.sleep(0.6)
    time.sleep(1.5)
    shown('the flight by Page Down')
    plasma = next(x['seconds'] for x in page.stats()['scenes'] if x['name'] == 'plasma')
    click_bar(page, plasma)
    time.sleep(2.0)
    shown('the plasma by its mark on the bar')
    page.key('\ue00f')  # the cube
    time.sleep(2.5)
    shown('the cube by Page Down')

    rate = page.stats()['sampleRate']
    if rate != 48000:
        figures.append(f'replay: the audio runs at {rate} Hz; the sound is not compared')
        return failures
    sound = native_sound(intro, tmp)
    for r in page.d.execute_script(TAPPED_SOUND):
        data = base64.b64decode(r['data'])
        if len(data) < 4 * 4800:
            continue  # a run stopped at once by the next seek
        # The run's first sound frame is the native one at its start, within one.
        at = round(r['start'] * 48000) * 4
        same = any(sound[at + 4 * k:at + 4 * k + len(data)] == data for k in (0, 1, -1))
        figures.append(f'replay: the run from {r["start"]:.3f} s: {len(data) // 4} sound frames '
                       f'{"are" if same else "are NOT"} the native ones')
        if not same:
            failures.append(f'replay: the sound of the run from {r["start"]:.3f} s is not the '
                            'native sound of the same times')
    return failures


def picture(page):
    """The page's picture: a screenshot of the page cut to the canvas."""
    shot = Image.open(io.BytesIO(page.d.get_screenshot_as_png())).convert('RGB')
    r = page.d.execute_script(
        'const r = document.getElementById("screen").getBoundingClientRect();'
        'const k = window.devicePixelRatio;'
        'return [r.left * k, r.top * k, r.right * k, r.bottom * k];')
    return shot.crop(tuple(round(v) for v in r))


def difference(a, b):
    """Mean absolute difference of two pictures at 320x240, 0..255."""
    a = a.resize((320, 240), Image.BOX).tobytes()
    b = b.resize((320, 240), Image.BOX).tobytes()
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def play(page, url, intro, tmp, figures):
    failures = []
    page.d.get(url)
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.find_element(By.ID, 'stage').click()
    clicked = time.monotonic()
    first = page.wait(lambda: page.stats()['firstFrameMs'], 5)
    if first is None:
        return ['play: no frame within 5 s of the click']
    figures.append(f'play: the first frame {first:.0f} ms after the click')
    # The title within 3 s of the click.
    page.wait(lambda: page.stats()['shownSeconds'] >= TITLE_SECONDS, 3.0)
    late = time.monotonic() - clicked
    s = page.stats()
    if s['shownSeconds'] < TITLE_SECONDS:
        failures.append(f'play: {late:.2f} s after the click the page shows '
                        f'{s["shownSeconds"]:.2f} s of the intro, not yet the title')
    if s['audioState'] != 'running':
        failures.append(f'play: the audio context is {s["audioState"]}, not running')
    audio = s['audioTime']
    # Paused: the picture and the sound's clock hold.
    page.key(' ')
    page.wait(lambda: page.stats()['audioState'] == 'suspended', 2)
    time.sleep(0.3)
    held = page.stats()
    shot = picture(page)
    if held['audioTime'] <= audio:
        failures.append('play: the audio context\'s clock did not run before the pause')
    time.sleep(1.0)
    later = page.stats()
    if later['shownSeconds'] != held['shownSeconds'] or later['pictures'] != held['pictures']:
        failures.append(f'play: paused, the picture went on ({held["shownSeconds"]:.3f} s, '
                        f'then {later["shownSeconds"]:.3f} s)')
    if later['audioState'] != 'suspended' or later['audioTime'] != held['audioTime']:
        failures.append(f'play: paused, the sound went on ({later["audioState"]})')
    if difference(shot, picture(page)) > 0:
        failures.append('play: paused, the page\'s picture changed')
    # The same frame from the native program.
    native = os.path.join(tmp, 'title.png')
    at = int(held['shownSeconds'] * 1e6) / 1e6  # at or just before the frame's time
    subprocess.run([intro, '--headless', '--screenshot', f'{at:.6f}:{native}'], check=True,
                   stdout=subprocess.DEVNULL)
    diff = difference(shot, Image.open(native).convert('RGB'))
    figures.append(f'play: the page\'s picture of {at:.3f} s differs from the native one by '
                   f'{diff:.2f} of 255 on average')
    if os.environ.get('WEB_TEST_KEEP'):
        shot.save(os.environ['WEB_TEST_KEEP'])
    if diff > 3:
        failures.append(f'play: the page\'s picture of {at:.3f} s is not the native one '
                        f'(differs by {diff:.2f} of 255 on average)')
    # Two scenes on: the face, within moments.
    page.key(' ')
    page.key('\ue00f')  # Page Down: the credits
    page.wait(lambda: page.stats()['shownSeconds'] >= 3.1, 2)
    page.key('\ue00f')  # the face
    face = next(x['seconds'] for x in s['scenes'] if x['name'] == 'face')
    page.wait(lambda: page.stats()['shownSeconds'] >= face, 3)
    shown = page.stats()['shownSeconds']
    if not face <= shown < face + 3:
        failures.append(f'play: two scenes on from the title the page shows {shown:.2f} s, '
                        f'not the face ({face:.2f} s)')
    # The viewer's keys: the volume steps, the overlay shows the scene.
    page.key('-')
    page.key('-')
    page.key('m')
    s = page.stats()
    if (s['volume'], s['muted']) != (90, True):
        failures.append(f'play: two volume steps down and M give {s["volume"]}, muted '
                        f'{s["muted"]}, not 90, muted')
    page.key('m')
    page.key('o')
    page.wait(lambda: 'face' in page.d.find_element(By.ID, 'overlay').text, 2)
    overlay = page.d.find_element(By.ID, 'overlay').text
    if 'face' not in overlay or 'shown' not in overlay or 'volume 90%' not in overlay:
        failures.append(f'play: the overlay reads {overlay!r}')
    else:
        figures.append('play: the overlay: ' + ' | '.join(overlay.splitlines()))
    page.key('o')
    # The page's thread held up for 1.5 s (as a busy or background page can
    # be): the sound runs dry, then the run goes on from where it was,
    # without a burst of the frames it missed.
    page.wait(lambda: page.stats()['shownSeconds'] >= shown + 0.5, 2)
    before = page.stats()
    page.d.execute_script('const t = performance.now(); while (performance.now() - t < 1500) {}')
    time.sleep(0.5)
    after = page.stats()
    if not before['shownSeconds'] < after['shownSeconds'] < before['shownSeconds'] + 1.2:
        failures.append(f'play: after 1.5 s held up the page went from {before["shownSeconds"]:.2f}'
                        f' s to {after["shownSeconds"]:.2f} s in 0.5 s')
    return failures


def process_cpu_seconds(pids):
    total = 0.0
    tick = os.sysconf('SC_CLK_TCK')
    for pid in pids:
        try:
            with open(f'/proc/{pid}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / tick
        except OSError:
            pass
    return total


def browser_pids(driver):
    """The browser's processes: every descendant of its driver."""
    parents = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as f:
                    parents[int(entry)] = int(f.read().rsplit(')', 1)[1].split()[1])
            except OSError:
                pass
    root = driver.service.process.pid
    found, todo = set(), [root]
    while todo:
        pid = todo.pop()
        found.add(pid)
        todo.extend(c for c, parent in parents.items() if parent == pid and c not in found)
    return found - {root}


def measure(page, url, intro, tmp, figures):
    page.d.get(url)
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.find_element(By.ID, 'stage').click()
    page.wait(lambda: page.stats()['firstFrameMs'], 5)
    time.sleep(2)
    pids = browser_pids(page.d)
    each = {pid: process_cpu_seconds([pid]) for pid in pids}
    cpu, wall = process_cpu_seconds(pids), time.monotonic()
    time.sleep(20)
    cpu, wall = process_cpu_seconds(pids) - cpu, time.monotonic() - wall
    s = page.stats()
    if os.environ.get('WEB_TEST_PROCESSES'):
        for pid in sorted(pids, key=lambda p: each[p] - process_cpu_seconds([p])):
            try:
                with open(f'/proc/{pid}/cmdline') as f:
                    args = f.read().split('\0')
            except OSError:
                continue
            kind = next((a[7:] for a in args if a.startswith('--type=')), args[0])
            kind += ''.join(' ' + a for a in args if a.startswith('--utility-sub-type'))
            used = process_cpu_seconds([pid]) - each[pid]
            print(f'web_test: {pid} {kind[:60]}: {100 * used / wall:.1f}% of a core')
    figures.append(f'measure: 20 s of play from {s["shownSeconds"] - wall:.1f} s: the browser\'s '
                   f'processes used {100 * cpu / wall:.1f}% of a core; {s["framesShown"]} '
                   f'pictures shown, {s["framesMissed"]} missed, {s["underruns"]} underruns')
    return []


def seeks(page, url, intro, tmp, figures):
    """Figures, not checked: each seek's cost, from the command to its run's first
    frame, for targets every 5 s across the run (each from the one before)."""
    page.d.get(url)
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.find_element(By.ID, 'stage').click()
    page.wait(lambda: page.stats()['firstFrameMs'], 5)
    time.sleep(1)
    costs = []
    for target in list(range(0, 91, 5)) + [47.5, 61.0, 86.0]:
        before = page.stats()['pictures']
        page.d.execute_script('window.introSeekTo(arguments[0])', target)
        page.wait(lambda: page.stats()['pictures'] > before and not page.stats()['seeking'], 5)
        time.sleep(0.4)
        costs.append((target, page.stats()['lastSeekMs']))
    worst = max(costs, key=lambda c: c[1])
    figures.append('seeks: ' + ', '.join(f'{t:g} s {ms:.1f} ms' for t, ms in costs))
    figures.append(f'seeks: the longest {worst[1]:.1f} ms (to {worst[0]:g} s), the median '
                   f'{sorted(c[1] for c in costs)[len(costs) // 2]:.1f} ms')
    return []


def shot(page, url, intro, tmp, figures, path):
    page.d.set_window_size(900, 780)
    page.d.get(url + '?t=44')
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.find_element(By.ID, 'stage').click()
    page.wait(lambda: page.stats()['shownSeconds'] >= 44.25, 5)
    page.key(' ')
    page.d.execute_script('document.dispatchEvent(new PointerEvent("pointermove"))')
    time.sleep(0.3)
    page.d.save_screenshot(path)
    figures.append(f'shot: {path}')
    return []


def bar_x(page, seconds):
    """The bar's horizontal position of `seconds`, against the bar's centre."""
    return page.d.execute_script(
        'const r = document.getElementById("track").getBoundingClientRect();'
        'const s = document.getElementById("scrub").getBoundingClientRect();'
        'return r.left + r.width * arguments[0] / window.introStats().length'
        '    - (s.left + s.width / 2);', seconds)


def click_bar(page, seconds):
    scrub = page.d.find_element(By.ID, 'scrub')
    ActionChains(page.d).move_to_element_with_offset(scrub, round(bar_x(page, seconds)), 0) \
        .click().perform()


def drag_bar(page, frm, to):
    """A drag on the bar from one time to another, in steps, as a hand does."""
    scrub = page.d.find_element(By.ID, 'scrub')
    a, b = round(bar_x(page, frm)), round(bar_x(page, to))
    chain = ActionChains(page.d).move_to_element_with_offset(scrub, a, 0).click_and_hold()
    steps = 8
    for i in range(1, steps + 1):
        chain.move_to_element_with_offset(scrub, a + (b - a) * i // steps, 0).pause(0.05)
    chain.release().perform()


def run_starts(page):
    """The runs' start times, from the page's tap of their sound."""
    return page.d.execute_script('return window.introSoundTap.runs.map((r) => r.start)')


def address_time(page):
    q = urllib.parse.parse_qs(urllib.parse.urlparse(page.d.current_url).query)
    return float(q['t'][0]) if 't' in q else None


def scrub(page, url, intro, tmp, figures):
    failures = []
    native = hashes_by_time(native_hashes(intro, tmp)[0])
    page.d.get(url)
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.execute_script('window.introSoundTap = {frames: 1, runs: []}')
    page.d.find_element(By.ID, 'stage').click()
    page.wait(lambda: page.stats()['shownSeconds'] >= TITLE_SECONDS, 5)
    # A drag from the face to the middle of the flight: the run starts at the
    # time under the pointer where the drag ends, which the address carries.
    drag_bar(page, 10, 47.3)
    page.wait(lambda: address_time(page) is not None and page.stats()['shownSeconds'] >=
              address_time(page), 5)
    target = address_time(page)
    if target is None or abs(target - 47.3) > 0.3:
        return failures + [f'scrub: a drag to 47.3 s leaves the address at {page.d.current_url}']
    start = run_starts(page)[-1]
    if not target <= start < target + 1 / 60:
        failures.append(f'scrub: after a drag to {target} s the run starts at {start:.3f} s')
    figures.append(f'scrub: {len(run_starts(page)) - 1} runs in the drag, the last from '
                   f'{start:.3f} s (the pointer at {target} s)')
    # Paused there, the frame shown is the offline one of its time.
    page.key(' ')
    page.wait(lambda: page.stats()['paused'], 2)
    time.sleep(0.2)
    s = page.stats()
    at = f'{s["shownSeconds"]:.6f}'
    if native.get(at) != s['shownHash']:
        failures.append(f'scrub: the frame of {at} s after the drag is not the native one')
    else:
        figures.append(f'scrub: the frame shown after the drag ({at} s) is the native one')
    # The system's player has the scene as the title, and the pause.
    title, state = page.d.execute_script(
        'const m = navigator.mediaSession; return [m.metadata && m.metadata.title, '
        'm.playbackState];')
    if (title, state) != ('flight', 'paused'):
        failures.append(f'scrub: Media Session has {title!r}, {state!r}, not the flight, paused')
    # The CRT look on the same frame: scanlines (the terrain's rows go
    # brighter and darker with the display's 400 lines), about as bright.
    sharp = picture(page)
    page.key('s')
    time.sleep(0.3)
    crt = picture(page)
    page.key('s')
    rows = [sum(crt.crop((0, y, crt.width, y + 1)).convert('L').getdata()) for y in
            range(crt.height * 4 // 5, crt.height * 4 // 5 + 40)]
    ups = sum(1 for a, b, c in zip(rows, rows[1:], rows[2:]) if b > a and b > c)
    light = [sum(p.convert('L').resize((64, 48), Image.BOX).getdata()) for p in (sharp, crt)]
    if not page.stats()['crt'] is False or ups < 5 or not 0.6 < light[1] / light[0] < 1.1:
        failures.append(f'scrub: the CRT look has {ups} bright rows of 40 and '
                        f'{light[1] / light[0]:.2f} of the sharp picture\'s light')
    else:
        figures.append(f'scrub: the CRT look: {ups} bright rows of 40, '
                       f'{light[1] / light[0]:.2f} of the sharp picture\'s light')
    # The address after the pause opens at that frame.
    link = page.d.current_url
    page.d.get(link)
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.execute_script('window.introSoundTap = {frames: 1, runs: []}')
    page.d.find_element(By.ID, 'stage').click()
    page.wait(lambda: page.stats()['firstFrameMs'], 5)
    opened = page.wait(lambda: run_starts(page), 2)
    if not opened or abs(opened[0] - s['shownSeconds']) > 1e-6:
        failures.append(f'scrub: the address {link} opens at {opened and opened[0]} s, not at '
                        f'the frame paused at ({at} s)')
    else:
        figures.append(f'scrub: the address {link} opens at the frame paused at')
    return failures


# Each address, the message it gives (None: none) and where the run starts.
QUERIES = [
    ('?t=abc', '"abc" is not a time', 0),
    ('?t=-5', '"-5" is not a time', 0),
    ('?scene=nope', 'no scene "nope"', 0),
    ('?t=99999', 'past the end', 'end'),
    ('?t=1m30s', None, 90),
    ('?t=90s', None, 90),
    ('?t=1:02.5', None, 62.5),
    ('?scene=plasma', None, 'plasma'),
]

NO_AUDIO_OUTPUT = """
    const DeviceContext = window.AudioContext;
    window.AudioContext = class extends DeviceContext {
      constructor(options) { super(options); super.suspend(); }
      get state() { return 'suspended'; }
      resume() { return new Promise(() => {}); }
    };"""


def queries(page, url, intro, tmp, figures):
    """Addresses good and bad, a page from a file, a page without sound output."""
    failures = []
    for query, message, where in QUERIES:
        page.d.get(url + query)
        page.wait(lambda: page.stats()['length'] > 0, 20)
        page.d.execute_script('window.introSoundTap = {frames: 1, runs: []}')
        page.d.find_element(By.ID, 'stage').click()
        if not page.wait(lambda: page.stats()['firstFrameMs'], 5):
            failures.append(f'queries: {query}: no frame within 5 s of the click')
            continue
        s = page.stats()
        note = page.d.find_element(By.ID, 'note')
        shown = note.text if note.is_displayed() else None
        if message is None and shown is not None:
            failures.append(f'queries: {query}: a message: {shown}')
        if message is not None and (shown is None or message not in shown):
            failures.append(f'queries: {query}: the message is {shown!r}, not {message!r}')
        scenes = {x['name']: x['seconds'] for x in s['scenes']}
        start = run_starts(page)[0]
        at = scenes.get(where, where) if isinstance(where, str) else where
        if where == 'end':
            ok = start >= scenes['end']
        else:
            ok = at <= start < at + 1 / 60
        if not ok:
            failures.append(f'queries: {query} starts at {start:.3f} s, not at {where}')
        else:
            figures.append(f'queries: {query} starts at {start:.3f} s' +
                           (f': "{shown}"' if shown else ''))
        failures += page.check_console(f'queries {query}')
    # From a file: a word that it needs a server, and nothing else on a click.
    page.d.get('file://' + os.path.abspath(os.path.join(SITE, 'index.html')))
    time.sleep(0.5)
    page.d.find_element(By.ID, 'stage').click()
    page.key(' ')
    time.sleep(1.0)
    text = page.d.find_element(By.ID, 'start').text
    if 'needs a web server' not in text or page.stats()['started']:
        failures.append(f'queries: from a file the page says {text!r}')
    else:
        figures.append(f'queries: from a file: "{text}"')
    failures += page.check_console('queries from a file')
    # No audio output (an audio context that never starts): the page plays
    # on its own clock, says so, and pauses.
    page.d.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': NO_AUDIO_OUTPUT})
    page.d.get(url)
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.find_element(By.ID, 'stage').click()
    page.wait(lambda: page.stats()['shownSeconds'] >= 3, 8)
    s = page.stats()
    nosound = page.d.find_element(By.ID, 'nosound').is_displayed()
    if not s['silent'] or not nosound or s['shownSeconds'] < 3:
        failures.append(f'queries: without audio output the page shows {s["shownSeconds"]:.2f} s '
                        f'of the intro 8 s after the click (silent {s["silent"]}, the note '
                        f'{"shown" if nosound else "not shown"})')
    else:
        page.key(' ')
        time.sleep(0.5)
        held = page.stats()['shownSeconds']
        time.sleep(1.0)
        if page.stats()['shownSeconds'] != held:
            failures.append('queries: without audio output a pause does not hold the picture')
        figures.append(f'queries: without audio output the page plays on ({s["shownSeconds"]:.2f}'
                       f' s, {s["soundOutput"]}) and pauses')
    return failures


CONTROLS = """
    return [...document.querySelectorAll('#bar button, #bar input, #scrub')].map((e) => {
      const r = e.getBoundingClientRect();
      return {id: e.id, l: r.left, t: r.top, r: r.right, b: r.bottom, w: r.width, h: r.height,
              vw: innerWidth, vh: innerHeight, name: e.getAttribute('aria-label') || ''};
    });"""


def tap(page):
    """A tap on the picture's middle; whether the bar shows after it."""
    r = page.d.execute_script('const r = document.getElementById("stage")'
                              '.getBoundingClientRect();'
                              'return [r.left + r.width / 2, r.top + r.height / 2];')
    for kind in ('touchStart', 'touchEnd'):
        points = [{'x': r[0], 'y': r[1]}] if kind == 'touchStart' else []
        page.d.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': kind, 'touchPoints': points})
    time.sleep(0.4)
    return page.d.find_element(By.ID, 'bar').is_displayed()


def small(page, url, intro, tmp, figures):
    """A phone in portrait and the smallest width: every control inside the
    screen and large enough for a finger, a tap shows and hides the bar;
    every control with a name and on the Tab key's way; the keys' help; the
    volume and mute kept for the next visit."""
    failures = []
    page.d.execute_cdp_cmd('Emulation.setTouchEmulationEnabled', {'enabled': True})
    for width, height in ((390, 844), (320, 568)):
        page.d.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': width, 'height': height, 'deviceScaleFactor': 2, 'mobile': True})
        page.d.get(url)
        page.wait(lambda: page.stats()['length'] > 0, 20)
        for c in page.d.execute_script(CONTROLS):
            inside = c['l'] >= 0 and c['t'] >= 0 and c['r'] <= c['vw'] and c['b'] <= c['vh']
            if not inside or min(c['w'], c['h']) < 40:
                failures.append(f'small: at {width}x{height} #{c["id"]} is at ({c["l"]:.0f}, '
                                f'{c["t"]:.0f})-({c["r"]:.0f}, {c["b"]:.0f}) in a screen of '
                                f'{c["vw"]}x{c["vh"]}')
    figures.append('small: at 390x844 and 320x568 every control inside the screen, 40 px or more')
    # Taps on the picture: the first starts, the next hide and show the bar.
    tap(page)
    page.wait(lambda: page.stats()['firstFrameMs'], 5)
    seen = [tap(page), tap(page)]
    if seen != [False, True] or page.stats()['paused']:
        failures.append(f'small: two taps show the bar {seen}, paused {page.stats()["paused"]}')
    page.d.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
    page.d.execute_cdp_cmd('Emulation.setTouchEmulationEnabled', {'enabled': False})
    # Names, and the Tab key's way through the controls.
    page.d.get(url)
    page.wait(lambda: page.stats()['length'] > 0, 20)
    unnamed = [c['id'] for c in page.d.execute_script(CONTROLS) if not c['name']]
    if unnamed:
        failures.append(f'small: controls without a name: {unnamed}')
    way = []
    for _ in range(12):
        ActionChains(page.d).send_keys(Keys.TAB).perform()
        way.append(page.d.execute_script('return document.activeElement.id'))
    missing = {'start', 'scrub', 'play', 'mute', 'volume', 'crt', 'info', 'inspect', 'keys',
               'full'} - set(way)
    if missing or page.stats()['started']:
        failures.append(f'small: the Tab key goes {way}, missing {sorted(missing)}')
    # The keys' help, by ? and by F1; Escape closes it.
    help_shown = []
    for key in ('?', Keys.F1):
        ActionChains(page.d).send_keys(key).perform()
        help_shown.append(page.d.find_element(By.ID, 'help').is_displayed())
        ActionChains(page.d).send_keys(Keys.ESCAPE).perform()
        help_shown.append(page.d.find_element(By.ID, 'help').is_displayed())
    if help_shown != [True, False, True, False]:
        failures.append(f'small: the help shown and closed by ?, F1 and Escape: {help_shown}')
    # The volume and mute, kept.
    page.d.find_element(By.ID, 'stage').click()
    page.wait(lambda: page.stats()['firstFrameMs'], 5)
    for key in '--m':
        page.key(key)
    page.d.get(url)
    page.wait(lambda: page.stats()['length'] > 0, 20)
    s = page.stats()
    if (s['volume'], s['muted']) != (90, True):
        failures.append(f'small: after a reload the volume is {s["volume"]}, muted {s["muted"]}')
    return failures


def steps(page, url, intro, tmp, figures):
    failures = []
    reference, _, _ = native_hashes(intro, tmp)
    times = [v[1] for v in (l.split() for l in reference.splitlines()) if len(v) == 3]
    native = hashes_by_time(reference)
    index = {t: i for i, t in enumerate(times)}
    # In the face scene, where every frame differs from the one before.
    page.d.get(url + '?t=12')
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.find_element(By.ID, 'stage').click()
    page.wait(lambda: page.stats()['shownSeconds'] >= 12.5, 10)
    page.key(' ')
    page.wait(lambda: page.stats()['paused'], 2)
    time.sleep(0.3)

    def shown():
        s = page.stats()
        return f'{s["shownSeconds"]:.6f}', s['shownHash']

    # Ending on a step forward: play resumes after a replay to that frame.
    for label, key, move in (('Shift+Right', Keys.SHIFT + Keys.ARROW_RIGHT, 1.0),
                             ('Shift+Left', Keys.SHIFT + Keys.ARROW_LEFT, -1.0),
                             ('.', '.', 1), ('.', '.', 1), ('.', '.', 1), (',', ',', -1),
                             (',', ',', -1), ('.', '.', 1)):
        before, _ = shown()
        page.key(key)
        page.wait(lambda: shown()[0] != before, 10)
        time.sleep(0.2)  # a frame that should not follow has its chance
        at, h = shown()
        if before not in index or at not in index:
            failures.append(f'steps: {label} from {before} s to {at} s: no frame times')
            continue
        if isinstance(move, int):
            want = index[before] + move
        else:
            want = next(i for i, t in enumerate(times) if float(t) >= float(before) + move - 1e-6)
        figures.append(f'steps: {label} from {before} s: the frame of {at} s '
                       f'({index[at] - index[before]:+d}), {"the" if h == native[at] else "NOT the"}'
                       ' native one')
        if index[at] != want or h != native[at]:
            failures.append(f'steps: {label} from {before} s: the frame of {at} s (hash {h}), '
                            f'expected the native frame of {times[want]} s')
    # Play resumes from the frame shown (the sound too: the replay's run
    # starts there).
    at, _ = shown()
    page.key(' ')
    page.wait(lambda: not page.stats()['paused'], 5)
    time.sleep(1.0)
    s = page.stats()
    figures.append(f'steps: play resumed from {at} s; 1 s later at {s["shownSeconds"]:.3f} s')
    if s['paused'] or not float(at) + 0.3 < s['shownSeconds'] < float(at) + 2:
        failures.append(f'steps: play did not resume from {at} s: {s["shownSeconds"]:.3f} s, '
                        f'paused {s["paused"]}')
    return failures


# `n` key presses sent to the page `gap_ms` apart, as a held or hammered key
# gives them; resolves with the page's clock at the last.
PRESSES = """
    const [key, shift, n, gap, done] = arguments;
    let i = 0;
    const press = () => {
      window.dispatchEvent(new KeyboardEvent('keydown', {key, shiftKey: shift, bubbles: true}));
      window.dispatchEvent(new KeyboardEvent('keyup', {key, shiftKey: shift, bubbles: true}));
      if (++i < n) setTimeout(press, gap);
      else done(performance.now());
    };
    press();"""


def ends(page, url, intro, tmp, figures):
    """No dead end: from the closing screen after seeks, every seek plays on; seeks
    pressed faster than they are made merge and settle at once; a drag's release
    where the picture already is seeks no second time."""
    failures = []
    page.d.get(url)
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.execute_script('window.introSoundTap = {frames: 1, runs: []}')
    page.d.find_element(By.ID, 'stage').click()
    page.wait(lambda: page.stats()['shownSeconds'] >= 1.0, 5)
    for label, keys in (('End', ['End']), ('Right from 88 s', ['Right']),
                        ('Shift+Right at 87 s', ['Shift+Right'])):
        if label != 'End':
            page.d.execute_script('window.introSeekTo(arguments[0])',
                                  88.0 if label.startswith('Right') else 87.0)
            page.wait(lambda: page.stats()['shownSeconds'] >= 86.5, 5)
        for k in keys:
            page.key({'End': Keys.END, 'Right': Keys.ARROW_RIGHT,
                      'Shift+Right': Keys.SHIFT + Keys.ARROW_RIGHT}[k])
        ended = page.wait(lambda: page.stats()['ended'], 12)
        page.key(Keys.HOME)
        page.wait(lambda: page.stats()['shownSeconds'] < 1.0, 5)
        time.sleep(1.5)
        s = page.stats()
        figures.append(f'ends: {label}: the end {"reached" if ended else "NOT reached"}; Home '
                       f'then plays to {s["shownSeconds"]:.2f} s')
        if not ended or not 1.0 < s['shownSeconds'] < 3.0 or s['ended'] or s['paused']:
            failures.append(f'ends: {label}, then Home: {s["shownSeconds"]:.2f} s, ended '
                            f'{s["ended"]}, paused {s["paused"]}')
    # 200 presses in 2 s: the picture settles on their target within half a
    # second of the last.
    page.d.set_script_timeout(30)
    start = page.stats()['shownSeconds']
    last = page.d.execute_async_script(PRESSES, 'ArrowRight', True, 80, 25)
    settled = page.wait(lambda: page.d.execute_script(
        'return window.introStats().seeking ? null : performance.now()'), 5, 0.01)
    s = page.stats()
    late = settled - last if settled else float('nan')
    figures.append(f'ends: 80 presses of Shift+Right from {start:.2f} s: settled '
                   f'{late:.0f} ms after the last, at {s["shownSeconds"]:.2f} s')
    if not late < 500 or not start + 80 - 0.1 < s['shownSeconds'] < start + 80 + 3:
        failures.append(f'ends: 80 presses settled {late:.0f} ms after the last, at '
                        f'{s["shownSeconds"]:.2f} s (from {start:.2f} s)')
    # A drag released where it last was: no second run there.
    drag_bar(page, 20, 30)
    time.sleep(1.0)
    starts = run_starts(page)
    twice = len(starts) >= 2 and abs(starts[-1] - starts[-2]) < 1e-6
    figures.append(f'ends: a drag to 30 s: the last runs from {starts[-2:]} s')
    if twice or not page.stats()['shownSeconds'] > 30.5:
        failures.append(f'ends: a drag released at 30 s: runs from {starts[-3:]}, the picture at '
                        f'{page.stats()["shownSeconds"]:.2f} s')
    # R: the picture backwards, each frame the native one of its time; R again
    # pauses there.
    native = hashes_by_time(native_hashes(intro, tmp)[0])
    before = page.stats()['shownSeconds']
    page.key('r')
    seen = []
    end = time.monotonic() + 1.5
    while time.monotonic() < end:
        s = page.stats()
        if not seen or seen[-1][0] != s['shownSeconds']:
            seen.append((s['shownSeconds'], s['shownHash']))
        time.sleep(0.05)
    page.key('r')
    page.wait(lambda: page.stats()['paused'] and not page.stats()['seeking'], 3)
    times = [t for t, _ in seen]
    wrong = [t for t, h in seen if native.get(f'{t:.6f}') != h]
    figures.append(f'ends: R from {before:.2f} s: {len(seen)} pictures, back to {times[-1]:.2f} s '
                   f'in 1.5 s; then paused at {page.stats()["shownSeconds"]:.2f} s')
    if len(seen) < 5 or times != sorted(times, reverse=True) or wrong or \
            not before - 1.6 < times[-1] < before - 0.2 or not page.stats()['paused']:
        failures.append(f'ends: R from {before:.2f} s: pictures at {times[:3]}..{times[-3:]}, '
                        f'{len(wrong)} not the native ones, paused {page.stats()["paused"]}')
    return failures


def inspector(page, url, intro, tmp, figures):
    """The inspector by key and by its button: the rows and scenes it shows are
    the trace's and the timeline's at the times of the frames it shows them for."""
    failures = []
    out = subprocess.run([intro, '--headless', '--timeline', '-'], capture_output=True,
                         text=True, check=True).stdout
    starts = [(float(t), n) for t, n in re.findall(r'^([0-9.]+) ([a-z]+)$', out, re.M)]
    rows = trace_rows(intro, tmp, 60)
    lead = starts[0][0] + 0.002  # the music starts before the title's first frame
    page.d.get(url + '?t=44')
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.find_element(By.ID, 'stage').click()
    if page.wait(lambda: page.stats()['firstFrameMs'], 8) is None:
        return ['inspector: no frame within 8 s of the click']
    page.key('i')
    shown, end = [], time.monotonic() + 3
    while time.monotonic() < end:
        f = page.stats()['inspector']
        if f and (not shown or f != shown[-1]):
            shown.append(f)
        time.sleep(0.03)
    canvas = page.d.find_element(By.ID, 'inspector')
    drawn = canvas.is_displayed() and canvas.size['width'] > 300
    page.d.find_element(By.ID, 'inspect').click()
    closed = page.stats()['inspector'] is None and not canvas.is_displayed()
    page.d.find_element(By.ID, 'inspect').click()
    reopened = page.stats()['inspector'] is not None
    if not drawn or not closed or not reopened:
        failures.append(f'inspector: shown by I {drawn}, closed by its button {closed}, '
                        f'opened again {reopened}')
    wrong = []
    for f in shown:
        scene = max((t, n) for t, n in starts if t <= f['seconds'] + 1e-6)[1]
        if (f['order'], f['row']) not in rows_read_by(rows, f['seconds'], lead) or \
                f['scene'] != scene:
            wrong.append(f)
    if len(shown) < 10 or wrong:
        failures.append(f'inspector: {len(shown)} rows shown in 3 s; not the trace\'s or the '
                        f'timeline\'s: {wrong[:3]}')
    else:
        figures.append(f'inspector: {len(shown)} rows in 3 s, the trace\'s, from '
                       f'{shown[0]} to {shown[-1]}')
    return failures


CHECKS = {'offline': offline, 'play': play, 'replay': replay, 'scrub': scrub, 'steps': steps,
          'queries': queries, 'small': small, 'inspector': inspector, 'ends': ends,
          'measure': measure, 'seeks': seeks, 'shot': shot}
SITE = None  # the page's folder, as given


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    global SITE
    site, intro = sys.argv[1], sys.argv[2]
    SITE = site
    names = sys.argv[3:] or ['offline', 'play', 'replay', 'scrub', 'steps', 'queries', 'small',
                             'inspector', 'ends']
    if not CHROMIUM or not CHROMEDRIVER:
        print('web_test: no chromium and chromedriver; skipped')
        return 77
    if not os.path.exists(os.path.join(site, 'intro.wasm')):
        print(f'web_test: no page in {site} (make web builds it); skipped')
        return 77
    url = serve(site)
    failures, figures = [], []
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            page = Page(browser())
            try:
                check, _, arg = name.partition(':')
                extra = [arg] if arg else []
                failures += CHECKS[check](page, url, intro, tmp, figures, *extra)
                failures += page.check_console(name)
            finally:
                page.d.quit()
    for f in figures:
        print('web_test:', f)
    for f in failures:
        print('web_test: FAIL', f)
    print(f'web_test: {len(names) - len({f.split(":")[0] for f in failures})} of {len(names)} '
          f'checks passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
