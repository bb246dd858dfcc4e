#!/usr/bin/python3
"""The page in a real browser: headless Chromium driven through chromedriver.

    web_test.py SITE INTRO [check...]

SITE is the page's folder (build-web), INTRO the native program, whose
offline outputs are the references. The checks (all by default):

  offline   ?offline runs the whole intro; its text is exactly what
            `intro --headless --frame-hashes` writes
  play      after a click the title shows within 3 s (the page's picture
            against the native screenshot of the same frame), the audio
            context runs, a pause holds picture and sound, a scene key seeks
  replay    runs after runs in one page: the frames shown from the start
            and after seeks by key and by chapter (the flight, the plasma,
            the cube) are the native run's frames of their times, each
            run's sound is the native sound at the same times (where the
            audio runs at 48 kHz), and ?offline twice gives one text
  measure   figures, not checked: the offline run against the native one,
            the first frame after the click, the CPU of 20 s of play
  shot:FILE a picture of the page playing the flight's title (the README's)

The page must log no error to the console in any of them. Exit status 77
(skipped) when no browser is installed. For figures by hand:
WEB_TEST_WINDOW=W,H (the browser's window, 1024,800), WEB_TEST_FLAGS (more
Chromium options), WEB_TEST_PROCESSES=1 (each process's share in measure),
WEB_TEST_KEEP=FILE (the page's picture in play).
"""
import base64
import functools
import http.server
import io
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import wave

try:
    from PIL import Image
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError as e:
    print(f'web_test: {e}; skipped')
    sys.exit(77)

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
    page.d.execute_script('[...document.querySelectorAll("#chapters button")]'
                          '.find((b) => b.textContent === "plasma").click()')
    time.sleep(2.0)
    shown('the plasma by its chapter')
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
    page.key('\ue004')  # Tab
    page.wait(lambda: 'face' in page.d.find_element(By.ID, 'overlay').text, 2)
    overlay = page.d.find_element(By.ID, 'overlay').text
    if 'face' not in overlay or 'shown' not in overlay or 'volume 90%' not in overlay:
        failures.append(f'play: the overlay reads {overlay!r}')
    else:
        figures.append('play: the overlay: ' + ' | '.join(overlay.splitlines()))
    page.key('\ue004')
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


def shot(page, url, intro, tmp, figures, path):
    page.d.set_window_size(900, 780)
    page.d.get(url + '?t=44')
    page.wait(lambda: page.stats()['length'] > 0, 20)
    page.d.find_element(By.ID, 'stage').click()
    page.wait(lambda: page.stats()['shownSeconds'] >= 44.25, 5)
    page.key(' ')
    page.d.execute_script('document.dispatchEvent(new MouseEvent("mousemove"))')
    time.sleep(0.3)
    page.d.save_screenshot(path)
    figures.append(f'shot: {path}')
    return []


CHECKS = {'offline': offline, 'play': play, 'replay': replay, 'measure': measure,
          'shot': shot}


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    site, intro = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or ['offline', 'play', 'replay']
    if not CHROMIUM or not CHROMEDRIVER:
        print('web_test: no chromium and chromedriver; skipped')
        return 77
    if not os.path.exists(os.path.join(site, 'intro.wasm')):
        print(f'web_test: no page in {site} (make web)')
        return 1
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
