"""The show's page in headless Chromium, against the native program's recordings of the same
moments: pictures index for index, the song sample for sample, before and after seeks either
way; every control and key, the start button, Escape, the end and Play again, screenshots, full
screen, what the page says when it cannot run, and how it keeps time in real time.

usage: page_test.py SITE_DIR NATIVE_PROGRAM
"""
import base64
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, Site, dac_to_rgb8, read_png  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

SITE_DIR = PROGRAM = None
SITE = BROWSER = None
WORK = None
CREDITS = "Music, grafx, and code has all been made entirely by one person: QUILLOR"
SITE_FILES = {"index.html", "fixedpoint.js", "fixedpoint.wasm", "worklet.js", "icon.png"}
# Ten moments (seconds since power-on) across the four scenes: the object textured (to 66 s),
# Gouraud-shaded (to 110 s), the landscape (to 135 s) and the tunnel.
MOMENTS = [5.0, 30.0, 60.0, 75.0, 95.0, 115.0, 128.0, 150.0, 190.0, 225.0]


def record_frames(at):
    """The native frames from `at` on: the path of the first one written."""
    directory = os.path.join(WORK, "frames-%d" % round(at * 1e6))
    if os.path.isdir(directory):
        return os.path.join(directory, sorted(os.listdir(directory))[0])
    run = subprocess.run([PROGRAM, "--record", directory, "--from", repr(at), "--to", repr(at + 0.03)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    assert run.returncode == 0, run.stderr
    return os.path.join(directory, sorted(os.listdir(directory))[0])


SCENES = (("scene 1", 0, 64), ("scene 2", 64, 108), ("scene 3", 108, 133), ("scene 4", 133, 1000))


def print_longest(s):
    """The longest stretch of the page's own work on its main thread and in its worker, by scene."""
    for name, lo, hi in SCENES:
        page = [ms for second, ms in s["longest"].items() if lo <= int(second) < hi]
        worker = [ms for second, ms in s["workerLongest"].items() if lo <= int(second) < hi]
        if page or worker:
            print("  %s: longest own work %.1f ms on the main thread, %.1f ms in the worker" % (
                name, max(page or [0]), max(worker or [0])))


def pacing_faults(s, heard_frames):
    """What the page did wrong in real time, told apart from a machine that was busy elsewhere.

    A picture passed over that a 60 Hz display would have shown counts against the page when
    the page's own work in that refresh was over budget, unless the picture came from the worker
    after its moment (the worker held up: its own work is judged by its longest stretch); sound missing counts against it unless
    it went missing while the page or its worker, idle, waited long for its turn (the browser
    held up). A busy machine may do that now and then; more than a small share of the show is a
    fault too, as is a stretch of the worker's work longer than the 0.2 s of sound it holds, unless
    most of it passed while the whole browser was held up: the page, idle, waited as long for an
    animation frame."""
    faults = []
    if s["passedOverOwn"]:
        faults.append("%d pictures passed over for the page's own work" % s["passedOverOwn"])
    idle = s["passedOverLong"] - s["passedOverOwn"]
    if idle > s["pictures"] / 20:
        faults.append("%d of %d pictures passed over while the page was idle" % (idle, s["pictures"]))
    for start, ms in s["workerStretches"]:
        held = max([min(start + ms, end) - max(start, end - length) for end, length in s["idleGaps"]] or [0])
        if ms - held >= 200:
            faults.append("the show's worker worked %.0f ms at a stretch" % ms)
    own, idle = missing_sound(s)
    if own > heard_frames / 1000:
        faults.append("%d frames of silence for want of sound" % own)
    if idle > heard_frames / 20:
        faults.append("%d frames of silence while the browser was held up" % idle)
    return faults


def missing_sound(s):
    """Frames of silence for want of sound (the page's, the machine's): the machine's went missing
    within a second after the page waited for an animation frame, or its worker for its turn,
    while idle."""
    own = idle = previous = 0
    waits = s["idleGaps"] + s["workerHeldUp"]
    for when, missing, _ in s["glitches"]:
        held = any(end - length <= when <= end + 1000 for end, length in waits)
        if held:
            idle += missing - previous
        else:
            own += missing - previous
        previous = missing
    return own, idle


def interval_share(presented, start, end, expected_ms):
    """As the window's pacing report counts: intervals between new pictures whose show time lies
    in [start, end), and the share of them within 4 ms of the expected one."""
    gaps, previous = [], None
    for when, show in presented:
        if not start <= show < end:
            previous = None
            continue
        if previous is not None:
            gaps.append(when - previous)
        previous = when
    if not gaps:
        return 0, 0.0, []
    on_time = sum(1 for g in gaps if abs(g - expected_ms) <= 4)
    return len(gaps), on_time / len(gaps), sorted(gaps)


def song():
    """The native song from power-on to 105 s, 16-bit stereo bytes, recorded once."""
    path = os.path.join(WORK, "song.wav")
    if not os.path.exists(path):
        subprocess.run([PROGRAM, "--record", path, "--to", "105"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with wave.open(path) as w:
        assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (44100, 2, 2)
        return w.readframes(w.getnframes())


def audio_frame_at(ticks):
    return ticks * 44100 // 1193182


def copy_site(leave_out):
    """The site without one of its files, in a directory of its own."""
    directory = os.path.join(WORK, "site-without-" + leave_out)
    if not os.path.isdir(directory):
        shutil.copytree(SITE_DIR, directory)
        os.remove(os.path.join(directory, leave_out))
    return directory


# AudioContexts that never start, as where a browser has no sound device, until the page sets
# window.soundStarts.
STUCK_SOUND = """
(() => {
  const Real = window.AudioContext;
  window.AudioContext = class extends Real {
    constructor(o) {
      super(o);
      if (window.soundStarts) return;
      this.suspend();
      Object.defineProperty(this, 'state', { get: () => 'suspended' });
      this.resume = () => new Promise(() => {});
    }
  };
})();
"""


class Page(unittest.TestCase):
    def open(self, fragment=""):
        BROWSER.open(SITE.url + "index.html" + fragment)

    def start(self, fragment=""):
        """Opens the page, clicks Start and waits until it plays."""
        self.open(fragment)
        BROWSER.wait("fixedpoint.phase() === 'title'", 30, "the title")
        BROWSER.driver.find_element(By.ID, "start").click()
        BROWSER.wait("fixedpoint.phase() === 'playing' && fixedpoint.settled()", 30, "playing after the click")

    def keys(self, *keys):
        ActionChains(BROWSER.driver).send_keys(*keys).perform()

    def seek_by_address(self, fragment):
        BROWSER.js("location.hash = arguments[0]", fragment)

    def settle(self, what):
        BROWSER.wait("fixedpoint.settled()", 30, what)

    def saved_png(self, name):
        path = os.path.join(BROWSER.downloads, name)
        end = time.monotonic() + 10
        while not os.path.exists(path) and time.monotonic() < end:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(path), (name, os.listdir(BROWSER.downloads)))
        return read_png(path)

    def assert_credits_shown(self):
        self.assertEqual(BROWSER.js("return fixedpoint.mode()"), 3)
        self.assertIn(CREDITS, BROWSER.js("return fixedpoint.text()"))
        self.assertTrue(BROWSER.js("return getComputedStyle(document.getElementById('text')).display !== 'none'"))
        lit = BROWSER.js("""const c = document.getElementById('text').getContext('2d');
                            const d = c.getImageData(0, 0, 720, 16).data; let n = 0;
                            for (let i = 0; i < d.length; i += 4) n += d[i] > 64; return n""")
        self.assertGreater(lit, 500, "the credits line is drawn in the first text row")
        again = BROWSER.driver.find_element(By.ID, "again")
        self.assertTrue(again.is_displayed(), "Play again")
        return again

    def test_1_site_is_small_and_loads_only_its_own_files(self):
        self.assertEqual(set(os.listdir(SITE_DIR)), SITE_FILES)
        sizes = {f: len(gzip.compress(open(os.path.join(SITE_DIR, f), "rb").read(), 9)) for f in SITE_FILES}
        total = sum(sizes.values())
        print("\n  site gzipped: %s, %.1f KB in all" % (
            ", ".join("%s %.1f KB" % (f, n / 1024) for f, n in sorted(sizes.items())), total / 1024))
        self.assertLessEqual(total, 150 * 1024)

    def test_2_pictures_at_ten_moments_equal_the_recording(self):
        for at in MOMENTS:
            with self.subTest(at=at):
                width, height, indices, palette, _, _ = read_png(record_frames(at))
                self.assertEqual((width, height), (320, 200))
                self.open("#t=%g,paused" % at)
                BROWSER.wait("fixedpoint.ready()", 60, "held at %g s" % at)
                self.assertEqual(BROWSER.js("return fixedpoint.phase()"), "paused")
                screen = bytes(BROWSER.js("return fixedpoint.screen()"))
                wrong = sum(1 for a, b in zip(screen, indices) if a != b)
                self.assertEqual(len(screen), 64000)
                self.assertEqual(wrong, 0, "palette indices that differ at %g s" % at)
                self.assertEqual(dac_to_rgb8(BROWSER.js("return fixedpoint.palette()")), palette)
                # What the canvas holds, read back: each pixel the colour of its index.
                canvas = base64.b64decode(BROWSER.js("""
                    const d = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
                    let s = ''; for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
                    return btoa(s)"""))
                expected = b"".join(palette[3 * i:3 * i + 3] for i in indices)
                self.assertEqual(sum(1 for i in range(64000) if canvas[3 * i:3 * i + 3] != expected[3 * i:3 * i + 3]), 0,
                                 "canvas pixels that differ at %g s" % at)

    def test_3_start_button_sound_and_pacing_in_real_time(self):
        """Real time with sound, from a real click on the start button through scenes 1 and 2."""
        wav = song()
        title = read_png(record_frames(1.0))

        self.open("#keep-sound")
        BROWSER.wait("fixedpoint.ready()", 30, "the title")
        self.assertEqual(BROWSER.js("return fixedpoint.phase()"), "title")
        self.assertEqual(bytes(BROWSER.js("return fixedpoint.screen()")), title[2], "the title picture")
        start = BROWSER.driver.find_element(By.ID, "start")
        self.assertTrue(start.is_displayed())
        self.assertEqual(start.text, "Start")
        self.assertTrue(BROWSER.driver.find_element(By.ID, "flashes").is_displayed(), "the note on white flashes")
        # Escape during the title does not end the show.
        self.keys(Keys.ESCAPE)
        time.sleep(0.3)
        self.assertEqual(BROWSER.js("return fixedpoint.phase()"), "title")

        start.click()
        clicked = time.monotonic()
        BROWSER.wait("fixedpoint.phase() === 'playing'", 10, "playing after the click")
        self.assertFalse(start.is_displayed())
        self.assertEqual(BROWSER.js("return fixedpoint.stats().clock"), "audio")

        # The first 10 s of sound as the worklet received them.
        time.sleep(max(0, clicked + 11.5 - time.monotonic()))
        played, first, frames = self.kept_sound()
        print("\n  worklet: %d frames from machine frame %d" % (frames, first))
        s = BROWSER.js("return fixedpoint.stats()")
        print("  so far: clock jumps %s, page gaps over 50 ms %s, sound glitches %s" % (s["jumps"], s["gaps"], s["glitches"]))
        self.assertGreaterEqual(frames, 10 * 44100 - first)
        self.assertEqual(wav[:4 * first], bytes(4 * first), "the song starts after the sound does")
        end = 10 * 44100
        self.assertEqual(played[:4 * (end - first)], wav[4 * first:4 * end], "the first 10 s, sample for sample")

        # A minute of real time: the host's share of the main thread.
        a = BROWSER.js("return fixedpoint.stats()")
        time.sleep(60)
        b = BROWSER.js("return fixedpoint.stats()")
        busy = (b["busyMs"] - a["busyMs"]) / (b["now"] - a["now"])
        print("  main thread busy with the host: %.2f%% over %.1f s" % (100 * busy, (b["now"] - a["now"]) / 1000))
        self.assertLess(busy, 0.05)

        # Through the end of scene 2 (about 110 s after the click).
        time.sleep(max(0, clicked + 112 - time.monotonic()))
        s = BROWSER.js("return fixedpoint.stats()")
        shares = []
        for name, lo, hi in SCENES[:2]:
            n, share, gaps = interval_share(s["presented"], lo, hi, 1000 / 30)
            print("  %s: %d intervals, p5 %.1f p50 %.1f p95 %.1f ms, within 4 ms of 33.3: %.1f%%" % (
                name, n, gaps[len(gaps) // 20], gaps[len(gaps) // 2], gaps[len(gaps) * 19 // 20], 100 * share))
            shares.append((name, n, share))
        print("  pictures %d, passed over %d (of them up for a 60 Hz refresh or longer: %d; of those, come after their "
              "moment: %d, while the page's own work was over its budget: %d), sound missing %d frames, late %d, "
              "latency %.1f ms" % (s["pictures"], s["passedOver"], s["passedOverLong"], s["passedOverLate"],
                                   s["passedOverOwn"], s["missing"], s["late"], 1000 * s["latency"]))
        print("  clock jumps: %s; display refresh %.2f ms, pictures shown %.1f ms early" % (s["jumps"], s["refresh"], s["bias"]))
        print("  waits over 50 ms for an animation frame: %d with the page idle %s, %d after its own work %s; "
              "for the worker's turn: %s" % (len(s["idleGaps"]), s["idleGaps"], len(s["gaps"]), s["gaps"], s["workerHeldUp"]))
        print_longest(s)
        print("  the worker's stretches of work over 50 ms (ms after the start, ms): %s" % s["workerStretches"])
        if s["glitches"]:
            print("  sound glitches (ms after the start, frames missing, frames late so far): %s" % s["glitches"])
        heard = (time.monotonic() - clicked) * 44100
        print("  sound missing: %d frames for want of sound, %d while the browser was held up" % missing_sound(s))
        # (Told first, judged after: a failure shows what the page and the browser did.)
        # Each scene's intervals: as many as a run gets with nothing held up, less the pictures a
        # held-up browser may pass over, as pacing_faults allows (a twentieth of them).
        for name, n, share in shares:
            self.assertGreater(n, {"scene 1": 1803, "scene 2": 1246}[name] - s["pictures"] / 20, name)
            self.assertGreaterEqual(share, 0.95, name)
        self.assertEqual(pacing_faults(s, heard), [])
        self.assertEqual(s["dropped"], 0)
        loaded = {os.path.basename(n.split("#")[0]) for n in BROWSER.js(
            "return performance.getEntriesByType('resource').map(e => e.name).concat([location.href])")}
        self.assertLessEqual(loaded, SITE_FILES, "nothing loaded but the site's files")
        self.assertEqual(BROWSER.console_errors(), [])

    def kept_sound(self):
        """What the worklet kept since the last seek: (bytes, its first machine frame, frames)."""
        BROWSER.driver.set_script_timeout(30)
        kept = BROWSER.driver.execute_async_script("fixedpoint.kept().then(arguments[arguments.length - 1])")
        # In pieces, so that the page's main thread never stalls long.
        played = b"".join(base64.b64decode(BROWSER.js("return fixedpoint.keptSlice(arguments[0], 22050)", f))
                          for f in range(0, kept["frames"], 22050))
        return played, kept["first"], kept["frames"]

    def test_8_a_stalled_page_and_a_hidden_tab_leave_the_sound_and_the_clock_alone(self):
        self.start()
        time.sleep(4)
        missing = BROWSER.js("return fixedpoint.stats().missing")
        # The page's main thread stalls for 0.6 s, three times what the worklet holds: the show
        # and its sound run in their worker meanwhile.
        BROWSER.js("const t = performance.now(); while (performance.now() - t < 600) {}")
        time.sleep(3)
        s = BROWSER.js("return Object.assign(fixedpoint.stats(), fixedpoint.clock(), {now: fixedpoint.now(), shown: fixedpoint.shownAt()})")
        ahead = s["now"] - s["at"]
        print("\n  after the stall: the show %.0f ms ahead of the sound's clock, the picture %.0f ms behind what "
              "is heard; %d frames missed" % (1000 * ahead, 1000 * (s["heard"] - s["shown"]), s["missing"] - missing))
        # (A block or a few can go missing on a busy machine whatever the page does, as in test 3.)
        self.assertLessEqual(s["missing"] - missing, 512, "the stall of the page was not heard")
        self.assertTrue(0 <= ahead <= 0.25, "the show runs its lead ahead, not behind")
        self.assertTrue(0 <= s["heard"] - s["shown"] < 0.1, "the picture is that of the moment heard")

        # Another tab in front: no animation frames, the worker keeps the sound fed.
        missing, pictures = s["missing"], s["pictures"]
        original = BROWSER.driver.current_window_handle
        BROWSER.driver.switch_to.new_window("tab")
        time.sleep(3)
        BROWSER.driver.close()
        BROWSER.driver.switch_to.window(original)
        time.sleep(0.5)
        s = BROWSER.js("return Object.assign(fixedpoint.stats(), fixedpoint.clock(), {shown: fixedpoint.shownAt()})")
        print("  hidden for 3 s: %d frames missed, %d pictures made" % (s["missing"] - missing, s["pictures"] - pictures))
        self.assertLessEqual(s["missing"] - missing, 1024, "no sound missing while hidden")
        self.assertGreater(s["pictures"] - pictures, 60, "the show went on while hidden")
        self.assertTrue(0 <= s["heard"] - s["shown"] < 0.1, "back in front, the picture is that of the moment heard")

    def test_9_a_stall_of_the_page_s_own_is_caught(self):
        """The pacing check of test 3 against a page that blocks its main thread for 100 ms once,
        and against a worker that blocks for 300 ms."""
        for stall, fault in (("stall=23", "own work"), ("stall-worker=23", "worker worked")):
            with self.subTest(stall=stall):
                self.start("#t=20," + stall)
                BROWSER.wait("fixedpoint.clock().heard > 25", 15, "past the stall")
                s = BROWSER.js("return fixedpoint.stats()")
                faults = pacing_faults(s, 5 * 44100)
                print("\n  with %s: %s" % (stall, faults))
                self.assertTrue(any(fault in f for f in faults), faults)

    def test_4_a_link_to_a_moment_plays_from_there_with_sound_and_escape_ends_the_show(self):
        wav = song()
        self.open("#t=80,keep-sound")
        BROWSER.wait("fixedpoint.phase() === 'title'", 30, "the title")
        start = BROWSER.driver.find_element(By.ID, "start")
        self.assertEqual(start.text, "Play from 1:20")
        start.click()
        BROWSER.wait("fixedpoint.phase() === 'playing' && fixedpoint.settled()", 30, "playing at 80 s")
        self.assertEqual(BROWSER.js("return fixedpoint.stats().clock"), "audio", "one click: the audio context's clock")
        seek = BROWSER.js("return fixedpoint.stats().seeks")[-1]
        time.sleep(2.5)
        played, first, frames = self.kept_sound()
        self.assertEqual(first, audio_frame_at(seek["ticks"]), "the sound starts with the seek's picture")
        self.assertGreater(frames, 2 * 44100)
        self.assertEqual(played[:4 * 2 * 44100], wav[4 * first:4 * (first + 2 * 44100)], "the song at 80 s, sample for sample")
        self.keys(Keys.ESCAPE)
        BROWSER.wait("fixedpoint.phase() === 'ended'", 5, "the end after Escape")
        self.assertLess(BROWSER.js("return fixedpoint.now()"), 84)
        again = self.assert_credits_shown()
        # Play again: from power-on, with sound.
        again.click()
        BROWSER.wait("fixedpoint.phase() === 'playing' && fixedpoint.settled()", 30, "playing again")
        self.assertLess(BROWSER.js("return fixedpoint.shownAt()"), 3)
        self.assertFalse(again.is_displayed())
        self.assertEqual(BROWSER.js("return fixedpoint.stats().clock"), "audio")

    def test_5_the_whole_show_ends_by_itself(self):
        # Flat out from power-on to the credits (the real-time path is test 3's and the end's below).
        self.open("#bench")
        BROWSER.wait("fixedpoint.phase() === 'ended'", 120, "the end of the flat-out run")
        bench = BROWSER.js("return fixedpoint.stats().bench")
        print("\n  flat out in the page: %.1f s of show in %.2f s" % (bench["showSeconds"], bench["wallSeconds"]))
        self.assertAlmostEqual(bench["showSeconds"], 228.6, delta=0.2)
        self.assertEqual(BROWSER.js("return fixedpoint.mode()"), 3)
        self.assertIn(CREDITS, BROWSER.js("return fixedpoint.text()"))
        # The last seconds in real time, to the end by itself; and a link past the end, to it.
        for fragment in ("#t=224", "#t=500"):
            with self.subTest(fragment=fragment):
                self.open(fragment)
                BROWSER.wait("fixedpoint.phase() === 'title'", 30, "the title")
                BROWSER.driver.find_element(By.ID, "start").click()
                BROWSER.wait("fixedpoint.phase() === 'ended'", 15, "the end by itself")
                self.assert_credits_shown()
                self.assertEqual(BROWSER.driver.find_element(By.ID, "status").text, "", "nothing stale beside the credits")

    def test_6_screenshot_key_and_button_save_the_window_s_png(self):
        width, height, indices, palette, _, _ = read_png(record_frames(45.0))
        self.open("#t=45,paused")
        BROWSER.wait("fixedpoint.ready()", 30, "held at 45 s")
        for press in ("key", "button"):
            with self.subTest(press=press):
                for f in os.listdir(BROWSER.downloads):
                    os.remove(os.path.join(BROWSER.downloads, f))
                if press == "key":
                    self.keys("s")
                else:
                    BROWSER.driver.find_element(By.ID, "shot").click()
                w, h, got, pal, phys, types = self.saved_png("fixedpoint-0045.000s.png")
                self.assertEqual((w, h), (320, 200))
                self.assertEqual(got, indices)
                self.assertEqual(pal, palette)
                self.assertEqual(phys, (6, 5, 0), "pixels 5 wide to 6 high, as the window's F12")
                self.assertEqual(types, ["IHDR", "PLTE", "pHYs", "IDAT", "IEND"])

    def test_7_full_screen_and_a_sharp_4_by_3_canvas(self):
        self.open("#t=45,paused")
        BROWSER.wait("fixedpoint.ready()", 30, "held at 45 s")
        box = BROWSER.js("""const r = document.getElementById('screen').getBoundingClientRect();
                            return [r.left, r.top, r.width, r.height, innerWidth, innerHeight,
                                    getComputedStyle(document.getElementById('screen')).imageRendering]""")
        left, top, w, h, vw, vh, rendering = box
        self.assertAlmostEqual(w / h, 4 / 3, delta=0.01)
        self.assertTrue(abs(w - vw) < 1 or abs(h - vh) < 1, "fills the page one way")
        self.assertAlmostEqual(left * 2 + w, vw, delta=1)
        self.assertAlmostEqual(top * 2 + h, vh, delta=1)
        self.assertEqual(rendering, "pixelated")
        full = "document.fullscreenElement && document.fullscreenElement.id === 'stage'"
        for enter, leave in (("double-click", "Alt+Enter"), ("button", "Escape")):
            with self.subTest(enter=enter, leave=leave):
                if enter == "double-click":
                    ActionChains(BROWSER.driver).double_click(BROWSER.driver.find_element(By.ID, "screen")).perform()
                else:
                    BROWSER.driver.find_element(By.ID, "full").click()
                BROWSER.wait(full, 5, "full screen")
                if leave == "Alt+Enter":
                    ActionChains(BROWSER.driver).key_down(Keys.ALT).send_keys(Keys.ENTER).key_up(Keys.ALT).perform()
                else:
                    self.keys(Keys.ESCAPE)
                BROWSER.wait("!document.fullscreenElement", 5, "back from full screen")
                time.sleep(0.5)
                self.assertEqual(BROWSER.js("return fixedpoint.phase()"), "paused", "Escape in full screen ends nothing")
        # Left alone, the pointer over the picture hides, in full screen too.
        ActionChains(BROWSER.driver).double_click(BROWSER.driver.find_element(By.ID, "screen")).perform()
        BROWSER.wait(full, 5, "full screen")
        BROWSER.wait("getComputedStyle(document.getElementById('screen')).cursor === 'none'", 5, "the pointer hidden")
        BROWSER.js("document.exitFullscreen()")

    def test_10_seeks_back_and_forth_show_the_recording_s_picture_and_play_its_song(self):
        """Seeks in place (the address, keys, the seek bar), forward by running ahead and back from
        power-on: held, the saved PNG is the one the recording from that moment writes first;
        playing, the sound from the seek's picture on is the song, sample for sample."""
        self.open("#t=30,paused")
        BROWSER.wait("fixedpoint.ready() && fixedpoint.parts()", 60, "held at 30 s, the parts known")
        BROWSER.js("window.sameLoad = true")
        steps = [("address", "#t=75"), ("address", "#t=45"), ("key", Keys.ARROW_RIGHT), ("key", Keys.ARROW_LEFT),
                 ("key", Keys.PAGE_DOWN), ("address", "#t=3:20"), ("key", Keys.PAGE_UP), ("address", "#t=5")]
        for how, what in steps:
            with self.subTest(how=how, what=what):
                for f in os.listdir(BROWSER.downloads):
                    os.remove(os.path.join(BROWSER.downloads, f))
                before = BROWSER.js("return fixedpoint.stats().seeks.length")
                if how == "address":
                    self.seek_by_address(what)
                else:
                    self.keys(what)
                BROWSER.wait("fixedpoint.stats().seeks.length > %d && fixedpoint.settled()" % before, 30, "the seek")
                self.assertEqual(BROWSER.js("return fixedpoint.phase()"), "paused", "a seek from a pause stays paused")
                target = BROWSER.js("return fixedpoint.transport().target")
                at = BROWSER.js("return fixedpoint.shownAt()")
                self.keys("s")
                name = "fixedpoint-%08.3fs.png" % at
                w, h, got, pal, _, _ = self.saved_png(name)
                _, _, indices, palette, _, _ = read_png(record_frames(target))
                self.assertEqual((got, pal), (indices, palette), "the picture at %.3f s" % target)
        self.assertTrue(BROWSER.js("return window.sameLoad === true"), "no reload")

        # Playing, with sound: forward, then back.
        wav = song()
        self.start("#keep-sound")
        for fragment in ("#t=95", "#t=40"):
            with self.subTest(playing=fragment):
                before = BROWSER.js("return fixedpoint.stats().seeks.length")
                self.seek_by_address(fragment)
                BROWSER.wait("fixedpoint.stats().seeks.length > %d" % before, 30, "the seek")
                seek = BROWSER.js("return fixedpoint.stats().seeks")[-1]
                self.assertEqual(BROWSER.js("return fixedpoint.phase()"), "playing")
                time.sleep(2.5)
                played, first, frames = self.kept_sound()
                self.assertEqual(first, audio_frame_at(seek["ticks"]), "the sound starts with the seek's picture")
                self.assertGreater(frames, 2 * 44100)
                n = 4 * 2 * 44100
                self.assertEqual(played[:n], wav[4 * first:4 * first + n], "the song after the seek, sample for sample")
                s = BROWSER.js("return Object.assign(fixedpoint.clock(), {shown: fixedpoint.shownAt()})")
                self.assertTrue(0 <= s["heard"] - s["shown"] < 0.1, "the picture is that of the moment heard")
                self.assertEqual(s["kind"], "audio")

    def test_11_every_key_and_control_drives_the_transport(self):
        self.open("#t=60,paused")
        BROWSER.wait("fixedpoint.ready() && fixedpoint.parts()", 60, "held at 60 s, the parts known")
        parts = BROWSER.js("return fixedpoint.parts()")
        self.assertEqual(len(parts), 5, "scenes 1 to 4 and the ending")
        marks = BROWSER.js("return Array.from(document.querySelectorAll('#marks span')).map(m => parseFloat(m.style.left))")
        self.assertEqual([round(m, 3) for m in marks], [round(100 * p / parts[-1], 3) for p in parts])

        def state():
            return BROWSER.js("return Object.assign(fixedpoint.transport(), {at: fixedpoint.shownAt(), phase: fixedpoint.phase()})")

        def press(key):
            self.keys(key)

        def click(element_id):
            BROWSER.driver.find_element(By.ID, element_id).click()

        # (what, how, what it must do to the state before it)
        after_seek = lambda want: (lambda b, a: abs(a["target"] - want(b)) < 0.01 and a["state"] == b["state"])
        cases = [
            ("Space", lambda: press(" "), lambda b, a: a["state"] == "playing"),
            ("P", lambda: press("p"), lambda b, a: a["state"] == "paused"),
            ("Pause", lambda: press(Keys.PAUSE), lambda b, a: a["state"] == "playing"),
            ("Pause", lambda: press(Keys.PAUSE), lambda b, a: a["state"] == "paused"),
            ("play button", lambda: click("play"), lambda b, a: a["state"] == "playing"),
            ("play button", lambda: click("play"), lambda b, a: a["state"] == "paused"),
            ("Right", lambda: press(Keys.ARROW_RIGHT), after_seek(lambda b: b["at"] + 10)),
            ("Left", lambda: press(Keys.ARROW_LEFT), after_seek(lambda b: b["at"] - 10)),
            ("Shift+Right", lambda: ActionChains(BROWSER.driver).key_down(Keys.SHIFT).send_keys(Keys.ARROW_RIGHT)
             .key_up(Keys.SHIFT).perform(), after_seek(lambda b: b["at"] + 60)),
            ("Shift+Left", lambda: ActionChains(BROWSER.driver).key_down(Keys.SHIFT).send_keys(Keys.ARROW_LEFT)
             .key_up(Keys.SHIFT).perform(), after_seek(lambda b: max(0, b["at"] - 60))),
            ("Page Down", lambda: press(Keys.PAGE_DOWN), after_seek(lambda b: min(p for p in parts if p > b["at"]))),
            ("Page Up", lambda: press(Keys.PAGE_UP), after_seek(lambda b: max(p for p in parts if p + 2 <= b["at"]))),
            ("Up", lambda: press(Keys.ARROW_UP), lambda b, a: a["volume"] == min(100, b["volume"] + 10)),
            ("Down", lambda: press(Keys.ARROW_DOWN), lambda b, a: a["volume"] == b["volume"] - 10),
            ("Minus", lambda: press("-"), lambda b, a: a["volume"] == b["volume"] - 10),
            ("Equal", lambda: press("="), lambda b, a: a["volume"] == min(100, b["volume"] + 10)),
            ("M", lambda: press("m"), lambda b, a: a["muted"] and not b["muted"]),
            ("mute button", lambda: click("mute"), lambda b, a: not a["muted"]),
            ("Home", lambda: press(Keys.HOME), lambda b, a: a["target"] == 0 and a["state"] == "playing"),
            ("P", lambda: press("p"), lambda b, a: a["state"] == "paused"),
            ("R", lambda: press("r"), lambda b, a: a["target"] == 0 and a["state"] == "playing"),
            ("P", lambda: press("p"), lambda b, a: a["state"] == "paused"),
            # The sliders, clicked: each keeps its keys while it has the focus, so they come last.
            ("volume slider", lambda: ActionChains(BROWSER.driver).move_to_element_with_offset(
                BROWSER.driver.find_element(By.ID, "volume"), -38, 0).click().perform(),
             lambda b, a: a["volume"] == 0 and not a["muted"]),
            ("seek bar", lambda: ActionChains(BROWSER.driver).move_to_element_with_offset(
                BROWSER.driver.find_element(By.ID, "seek"), 1, 0).click().perform(),
             lambda b, a: abs(a["target"] - parts[-1] / 2) < parts[-1] / 20 and a["state"] == "paused"),
        ]
        for what, do, check in cases:
            with self.subTest(control=what):
                BROWSER.wait("fixedpoint.settled()", 30, "settled before %s" % what)
                b = state()
                do()
                time.sleep(0.3)
                BROWSER.wait("fixedpoint.settled()", 30, "settled after %s" % what)
                a = state()
                self.assertTrue(check(b, a), "%s: before %s, after %s" % (what, b, a))
        # The volume reaches the sound: muted, the gain is 0.
        self.keys("m")
        BROWSER.wait("fixedpoint.transport().muted", 5, "muted")
        self.assertEqual(BROWSER.js("return document.getElementById('mute').textContent"), "Unmute")

        # Paused: the time beside the seek bar, and the copied link to the moment on screen.
        self.assertEqual(BROWSER.js("return fixedpoint.phase()"), "paused")
        at = BROWSER.js("return fixedpoint.shownAt()")
        shown = BROWSER.js("return document.getElementById('time').textContent")
        self.assertEqual(shown, "%d:%02d / %d:%02d" % (at // 60, at % 60, parts[-1] // 60, parts[-1] % 60))
        BROWSER.driver.find_element(By.ID, "link").click()
        BROWSER.wait("fixedpoint.copied()", 5, "a link copied")
        link = BROWSER.js("return fixedpoint.copied()")
        self.assertTrue(link.startswith(SITE.url + "index.html#t="), link)
        self.open(link[len(SITE.url + "index.html"):] + ",paused")
        BROWSER.wait("fixedpoint.ready()", 60, "held at the link's moment")
        self.assertAlmostEqual(BROWSER.js("return fixedpoint.shownAt()"), at, delta=1 / 70)

    def test_12_tab_and_space_reach_the_buttons(self):
        self.start()
        BROWSER.wait("fixedpoint.parts()", 30, "the parts known, for the seek bar")
        ids = []
        for _ in range(10):
            self.keys(Keys.TAB)
            ids.append(BROWSER.js("return document.activeElement && document.activeElement.id"))
        for control in ("play", "seek", "mute", "volume", "full", "shot", "link"):
            self.assertIn(control, ids)
        while BROWSER.js("return document.activeElement.id") != "mute":
            self.keys(Keys.TAB)
        self.keys(" ")
        BROWSER.wait("fixedpoint.transport().muted", 5, "Space pressed the mute button")
        time.sleep(0.3)
        self.assertEqual(BROWSER.js("return fixedpoint.transport().state"), "playing", "and did not pause")
        self.assertTrue(BROWSER.driver.find_element(By.ID, "bar").is_displayed())

    def test_13_the_bar_hides_when_idle_and_covers_nothing_and_a_tap_shows_it(self):
        self.start()
        ActionChains(BROWSER.driver).move_to_element(BROWSER.driver.find_element(By.ID, "screen")).perform()
        bar = "getComputedStyle(document.getElementById('bar')).opacity"
        BROWSER.wait("%s === '1'" % bar, 5, "the bar shown on a move")
        BROWSER.wait("%s === '0'" % bar, 10, "the bar hidden when idle")
        covered = BROWSER.js("""const r = document.getElementById('bar').getBoundingClientRect();
                                const p = document.getElementById('screen').getBoundingClientRect();
                                const hits = [];
                                for (let x = Math.max(r.left, p.left) + 5; x < Math.min(r.right, p.right); x += 40) {
                                  hits.push(document.elementFromPoint(x, r.top + r.height / 2).id);
                                }
                                return hits""")
        self.assertEqual(set(covered), {"screen"}, "hidden, the bar covers nothing of the picture")
        box = BROWSER.js("const r = document.getElementById('screen').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]")
        point = {"x": box[0], "y": box[1]}
        BROWSER.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [point]})
        BROWSER.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})
        BROWSER.wait("%s === '1'" % bar, 5, "a tap shows the bar")
        time.sleep(0.5)
        self.assertEqual(BROWSER.js("return fixedpoint.transport().state"), "playing", "a tap does not pause")

    def test_14_an_audio_context_that_does_not_start_plays_muted_with_a_way_to_unmute(self):
        script = BROWSER.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": STUCK_SOUND})
        try:
            self.open()
            BROWSER.wait("fixedpoint.phase() === 'title'", 30, "the title")
            BROWSER.driver.find_element(By.ID, "start").click()
            BROWSER.wait("fixedpoint.phase() === 'playing'", 10, "playing, muted")
            self.assertEqual(BROWSER.js("return fixedpoint.clock().kind"), "wall")
            self.assertIn("has not started the sound", BROWSER.driver.find_element(By.ID, "notice").text)
            unmute = BROWSER.driver.find_element(By.ID, "unmute")
            self.assertTrue(unmute.is_displayed())
            BROWSER.js("window.soundStarts = true")
            unmute.click()
            BROWSER.wait("fixedpoint.clock().kind === 'audio'", 10, "sound after the click")
            self.assertFalse(BROWSER.driver.find_element(By.ID, "notice").is_displayed())
        finally:
            BROWSER.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", script)

    def test_15_the_address_takes_four_ways_to_write_a_moment_and_says_when_it_cannot_read_one(self):
        for fragment, label in (("#t=120", "Play from 2:00"), ("#t=120s", "Play from 2:00"), ("#t=2:00", "Play from 2:00"),
                                ("#t=2m0s", "Play from 2:00"), ("#t=1:02:03", "Play from 62:03"), ("#t=2m", "Play from 2:00"),
                                ("#t=abc", "Start"), ("#t=2:0", "Start")):
            with self.subTest(fragment=fragment):
                self.open(fragment)
                BROWSER.wait("fixedpoint.phase() === 'title'", 30, "the title")
                self.assertEqual(BROWSER.driver.find_element(By.ID, "start").text, label)
                said = BROWSER.driver.find_element(By.ID, "status").text
                if label == "Start":
                    self.assertIn('"%s" is not one this page reads' % fragment[3:], said)
                else:
                    self.assertEqual(said, "")

    def test_16_a_missing_file_a_file_url_and_no_javascript_each_say_what_to_do(self):
        cases = [("fixedpoint.wasm", "fixedpoint.wasm did not load"), ("fixedpoint.js", "fixedpoint.js did not load")]
        for leave_out, said in cases:
            with self.subTest(missing=leave_out):
                site = Site(copy_site(leave_out))
                try:
                    BROWSER.open(site.url + "index.html")
                    BROWSER.wait_for_text("status", said, 30)
                    self.assertIn("put all five files of the site", BROWSER.driver.find_element(By.ID, "status").text)
                finally:
                    site.stop()
        with self.subTest(missing="worklet.js"):
            site = Site(copy_site("worklet.js"))
            try:
                BROWSER.open(site.url + "index.html")
                BROWSER.wait("fixedpoint.phase() === 'title'", 30, "the title")
                BROWSER.driver.find_element(By.ID, "start").click()
                BROWSER.wait("fixedpoint.phase() === 'playing'", 10, "playing without sound")
                self.assertIn("worklet.js did not load", BROWSER.driver.find_element(By.ID, "notice").text)
            finally:
                site.stop()
        with self.subTest(address="file://"):
            BROWSER.open("file://" + os.path.join(SITE_DIR, "index.html"))
            BROWSER.wait_for_text("status", "does not run from a file", 10)
        with self.subTest(javascript="off"):
            BROWSER.driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
            try:
                BROWSER.open(SITE.url + "index.html")
                self.assertEqual(BROWSER.visible_text_at_centre_of("noscript p"),
                                 "The show needs JavaScript: turn it on for this page and load it again.")
            finally:
                BROWSER.driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})
        BROWSER.console_errors()  # the missing files' own, read and gone

    def test_17_the_icon_the_preview_and_what_a_screen_reader_hears(self):
        _, _, icon, icon_palette, _, _ = read_png(os.path.join(SITE_DIR, "icon.png"))
        native = os.path.join(os.path.dirname(PROGRAM), "icons", "fixedpoint-256.png")
        if os.path.exists(native):
            self.assertEqual(icon, read_png(native)[2], "the program's own icon")
        self.open("#t=100,paused")
        BROWSER.wait("fixedpoint.ready()", 30, "held at 100 s")
        head = BROWSER.js("""const q = (s) => { const e = document.querySelector(s); return e && (e.href || e.content); };
                             return [q('link[rel=icon]'), q('meta[property="og:image"]'), q('meta[name=description]'),
                                     q('meta[property="og:description"]')]""")
        self.assertEqual(head[0], SITE.url + "icon.png")
        self.assertTrue(head[1] and head[2] and head[3], head)
        BROWSER.wait("document.getElementById('screen').getAttribute('aria-label') === "
                     "'Fixed Point: Scene 2: the Gouraud-shaded object'", 30, "the canvas named with its scene")
        self.assertEqual(BROWSER.js("const s = document.getElementById('status'); return [s.getAttribute('role'), s.getAttribute('aria-live')]"),
                         ["status", "polite"])
        # A passing note goes again.
        self.keys("s")
        BROWSER.wait_for_text("status", "Saved fixedpoint-0100.", 5)
        BROWSER.wait("document.getElementById('status').textContent === ''", 10, "the note gone")


def main():
    global SITE_DIR, PROGRAM, SITE, BROWSER, WORK
    SITE_DIR, PROGRAM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    WORK = tempfile.mkdtemp(prefix="fixedpoint-page-")
    SITE = Site(SITE_DIR)
    BROWSER = Browser()
    started = time.monotonic()
    try:
        loader = unittest.TestLoader()
        if os.environ.get("PAGE_TEST"):  # e.g. PAGE_TEST='*escape*'
            loader.testNamePatterns = [os.environ["PAGE_TEST"]]
        result = unittest.TextTestRunner(verbosity=2).run(loader.loadTestsFromTestCase(Page))
    finally:
        BROWSER.quit()
        SITE.stop()
        subprocess.run(["rm", "-rf", WORK])
    failed = len(result.failures) + len(result.errors)
    print("page tests in %.0f s" % (time.monotonic() - started))
    print("%d passed, %d failed" % (result.testsRun - failed, failed))
    sys.exit(1 if failed or result.testsRun == 0 else 0)


if __name__ == "__main__":
    main()
