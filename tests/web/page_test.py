"""The show's page in headless Chromium, against the native program's recordings of the same
moments: pictures index for index, the song sample for sample, the start button, Escape, the
end, screenshots, full screen, and how the page keeps time in real time.

usage: page_test.py SITE_DIR NATIVE_PROGRAM
"""
import base64
import gzip
import os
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
SITE_FILES = {"index.html", "fixedpoint.js", "fixedpoint.wasm", "worklet.js"}
# Ten moments (seconds since power-on) across the four scenes: the object textured (to 66 s),
# Gouraud-shaded (to 110 s), the landscape (to 135 s) and the tunnel.
MOMENTS = [5.0, 30.0, 60.0, 75.0, 95.0, 115.0, 128.0, 150.0, 190.0, 225.0]


def record_frames(at):
    """The native frames from `at` on: the path of the first one written."""
    directory = os.path.join(WORK, "frames-%g" % at)
    subprocess.run([PROGRAM, "--record", directory, "--from", str(at), "--to", str(at + 0.03)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
    fault too, as is a stretch of the worker's work longer than the 0.2 s of sound it holds."""
    faults = []
    if s["passedOverOwn"]:
        faults.append("%d pictures passed over for the page's own work" % s["passedOverOwn"])
    idle = s["passedOverLong"] - s["passedOverOwn"]
    if idle > s["pictures"] / 20:
        faults.append("%d of %d pictures passed over while the page was idle" % (idle, s["pictures"]))
    worker = max(s["workerLongest"].values() or [0])
    if worker >= 200:
        faults.append("the show's worker worked %.0f ms at a stretch" % worker)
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


class Page(unittest.TestCase):
    def open(self, fragment=""):
        BROWSER.open(SITE.url + "index.html" + fragment)

    def assert_credits_shown(self):
        self.assertEqual(BROWSER.js("return fixedpoint.mode()"), 3)
        self.assertIn(CREDITS, BROWSER.js("return fixedpoint.text()"))
        self.assertTrue(BROWSER.js("return getComputedStyle(document.getElementById('text')).display !== 'none'"))
        lit = BROWSER.js("""const c = document.getElementById('text').getContext('2d');
                            const d = c.getImageData(0, 0, 640, 16).data; let n = 0;
                            for (let i = 0; i < d.length; i += 4) n += d[i] > 64; return n""")
        self.assertGreater(lit, 500, "the credits line is drawn in the first text row")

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
        song = os.path.join(WORK, "song.wav")
        subprocess.run([PROGRAM, "--record", song, "--to", "12"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(song) as w:
            self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (44100, 2, 2))
            wav = w.readframes(w.getnframes())
        title = read_png(record_frames(1.0))

        self.open("#keep-sound")
        BROWSER.wait("fixedpoint.ready()", 30, "the title")
        self.assertEqual(BROWSER.js("return fixedpoint.phase()"), "title")
        self.assertEqual(bytes(BROWSER.js("return fixedpoint.screen()")), title[2], "the title picture")
        start = BROWSER.driver.find_element(By.ID, "start")
        self.assertTrue(start.is_displayed())
        # Escape during the title does not end the show.
        ActionChains(BROWSER.driver).send_keys(Keys.ESCAPE).perform()
        time.sleep(0.3)
        self.assertEqual(BROWSER.js("return fixedpoint.phase()"), "title")

        start.click()
        clicked = time.monotonic()
        BROWSER.wait("fixedpoint.phase() === 'playing'", 10, "playing after the click")
        self.assertFalse(start.is_displayed())
        self.assertEqual(BROWSER.js("return fixedpoint.stats().clock"), "audio")

        # The first 10 s of sound as the worklet received them.
        time.sleep(max(0, clicked + 11.5 - time.monotonic()))
        BROWSER.driver.set_script_timeout(30)
        kept = BROWSER.driver.execute_async_script("fixedpoint.kept().then(arguments[arguments.length - 1])")
        # In pieces, so that the page's main thread never stalls long.
        played = b"".join(base64.b64decode(BROWSER.js("return fixedpoint.keptSlice(arguments[0], 22050)", f))
                          for f in range(0, kept["frames"], 22050))
        first = kept["first"]
        print("\n  worklet: %d frames from machine frame %d" % (kept["frames"], first))
        s = BROWSER.js("return fixedpoint.stats()")
        print("  so far: clock jumps %s, page gaps over 50 ms %s, sound glitches %s" % (s["jumps"], s["gaps"], s["glitches"]))
        self.assertGreaterEqual(kept["frames"], 10 * 44100 - first)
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
        for name, lo, hi in SCENES[:2]:
            n, share, gaps = interval_share(s["presented"], lo, hi, 1000 / 30)
            print("  %s: %d intervals, p5 %.1f p50 %.1f p95 %.1f ms, within 4 ms of 33.3: %.1f%%" % (
                name, n, gaps[len(gaps) // 20], gaps[len(gaps) // 2], gaps[len(gaps) * 19 // 20], 100 * share))
            self.assertGreater(n, 1000 if name == "scene 1" else 1200)
            self.assertGreaterEqual(share, 0.95, name)
        passed_idle = s["passedOverLong"] - s["passedOverOwn"]
        print("  pictures %d, passed over %d (of them up for a 60 Hz refresh or longer: %d; of those, come after their "
              "moment: %d, while the page's own work was over its budget: %d), sound missing %d frames, late %d, "
              "latency %.1f ms" % (s["pictures"], s["passedOver"], s["passedOverLong"], s["passedOverLate"],
                                   s["passedOverOwn"], s["missing"], s["late"], 1000 * s["latency"]))
        print("  clock jumps: %s; display refresh %.2f ms, pictures shown %.1f ms early" % (s["jumps"], s["refresh"], s["bias"]))
        print("  waits over 50 ms for an animation frame: %d with the page idle %s, %d after its own work %s; "
              "for the worker's turn: %s" % (len(s["idleGaps"]), s["idleGaps"], len(s["gaps"]), s["gaps"], s["workerHeldUp"]))
        print_longest(s)
        if s["glitches"]:
            print("  sound glitches (ms after the start, frames missing, frames late so far): %s" % s["glitches"])
        heard = (time.monotonic() - clicked) * 44100
        print("  sound missing: %d frames for want of sound, %d while the browser was held up" % missing_sound(s))
        self.assertEqual(pacing_faults(s, heard), [])
        self.assertEqual(s["dropped"], 0)
        loaded = {os.path.basename(n.split("#")[0]) for n in BROWSER.js(
            "return performance.getEntriesByType('resource').map(e => e.name).concat([location.href])")}
        self.assertLessEqual(loaded, SITE_FILES, "nothing loaded but the site's files")
        self.assertEqual(BROWSER.console_errors(), [])

    def test_8_a_stalled_page_and_a_hidden_tab_leave_the_sound_and_the_clock_alone(self):
        self.open()
        BROWSER.wait("fixedpoint.ready()", 30, "the title")
        BROWSER.driver.find_element(By.ID, "start").click()
        BROWSER.wait("fixedpoint.phase() === 'playing'", 10, "playing after the click")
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
        """The pacing check of test 3 against a page that blocks its main thread for 100 ms once."""
        self.open("#t=20,stall=23")
        BROWSER.wait("fixedpoint.phase() === 'playing'", 30, "playing at 20 s")
        BROWSER.wait("fixedpoint.clock().heard > 25", 15, "past the stall")
        s = BROWSER.js("return fixedpoint.stats()")
        faults = pacing_faults(s, 5 * 44100)
        print("\n  with a stall of 100 ms: %s" % faults)
        self.assertTrue(any("own work" in f for f in faults), faults)

    def test_4_escape_ends_the_show_with_the_credits_line(self):
        self.open("#t=80")
        BROWSER.wait("fixedpoint.phase() === 'playing' && fixedpoint.mode() === 0x13", 30, "playing at 80 s")
        self.assertEqual(BROWSER.js("return fixedpoint.stats().clock"), "wall", "muted: the page's clock")
        time.sleep(1)
        ActionChains(BROWSER.driver).send_keys(Keys.ESCAPE).perform()
        BROWSER.wait("fixedpoint.phase() === 'ended'", 5, "the end after Escape")
        self.assertLess(BROWSER.js("return fixedpoint.now()"), 84)
        self.assert_credits_shown()

    def test_5_the_whole_show_ends_by_itself(self):
        # Flat out from power-on to the credits (the real-time path is test 3's and the end's below).
        self.open("#bench")
        BROWSER.wait("fixedpoint.phase() === 'ended'", 120, "the end of the flat-out run")
        bench = BROWSER.js("return fixedpoint.stats().bench")
        print("\n  flat out in the page: %.1f s of show in %.2f s" % (bench["showSeconds"], bench["wallSeconds"]))
        self.assertAlmostEqual(bench["showSeconds"], 228.6, delta=0.2)
        self.assert_credits_shown()
        # The last seconds in real time, muted, to the end by itself.
        self.open("#t=224")
        BROWSER.wait("fixedpoint.phase() === 'playing'", 30, "playing at 224 s")
        BROWSER.wait("fixedpoint.phase() === 'ended'", 15, "the end by itself")
        self.assert_credits_shown()

    def test_6_screenshot_key_and_button_save_the_window_s_png(self):
        width, height, indices, palette, _, _ = read_png(record_frames(45.0))
        self.open("#t=45,paused")
        BROWSER.wait("fixedpoint.ready()", 30, "held at 45 s")
        for press in ("key", "button"):
            with self.subTest(press=press):
                for f in os.listdir(BROWSER.downloads):
                    os.remove(os.path.join(BROWSER.downloads, f))
                if press == "key":
                    ActionChains(BROWSER.driver).send_keys("s").perform()
                else:
                    BROWSER.driver.find_element(By.ID, "shot").click()
                path = os.path.join(BROWSER.downloads, "fixedpoint-0045.000s.png")
                end = time.monotonic() + 10
                while not os.path.exists(path) and time.monotonic() < end:
                    time.sleep(0.1)
                self.assertTrue(os.path.exists(path), os.listdir(BROWSER.downloads))
                w, h, got, pal, phys, types = read_png(path)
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
        ActionChains(BROWSER.driver).double_click(BROWSER.driver.find_element(By.ID, "screen")).perform()
        BROWSER.wait("document.fullscreenElement && document.fullscreenElement.id === 'stage'", 5, "full screen")
        self.assertEqual(BROWSER.js("return getComputedStyle(document.getElementById('stage')).cursor"), "none")
        ActionChains(BROWSER.driver).key_down(Keys.ALT).send_keys(Keys.ENTER).key_up(Keys.ALT).perform()
        BROWSER.wait("!document.fullscreenElement", 5, "back from full screen")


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
