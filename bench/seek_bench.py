"""How long a seek takes in the page (headless Chromium, with sound): from the viewer's input to
the first picture of the new moment on the canvas, for 20 targets spread across the show in an
order that goes back and forth (a new address each, as a shared link or a typed one gives it),
and for the transport's keys. The browser runs on the cores given (two by default), as a modest
machine would.

usage: seek_bench.py SITE_DIR [CORES]     (CORES e.g. 0,1)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from browser import Browser, Site  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

# The order in which the 20 evenly spread targets are visited: every other one is behind.
ORDER = [10, 3, 17, 0, 14, 6, 19, 1, 12, 8, 16, 4, 11, 2, 18, 7, 13, 5, 15, 9]
KEYS = [("Page Down", Keys.PAGE_DOWN)] * 3 + [("Page Up", Keys.PAGE_UP)] * 2 + [
    ("Right", Keys.ARROW_RIGHT), ("Left", Keys.ARROW_LEFT), ("Home", Keys.HOME)]


def seek(browser, do, what):
    before = browser.js("return fixedpoint.stats().seeks.length")
    do()
    browser.wait("fixedpoint.stats().seeks.length > %d && fixedpoint.settled()" % before, 30, what)
    s = browser.js("return fixedpoint.stats().seeks")[-1]
    time.sleep(0.5)  # a viewer looks before the next
    return s


def main():
    site_dir = sys.argv[1]
    cores = {int(c) for c in (sys.argv[2] if len(sys.argv) > 2 else "0,1").split(",")}
    os.sched_setaffinity(0, cores)  # the browser and all its processes inherit it
    site, browser = Site(site_dir), Browser()
    try:
        browser.open(site.url + "index.html")
        browser.wait("fixedpoint.phase() === 'title' && fixedpoint.parts()", 60, "the title, the parts known")
        browser.driver.find_element(By.ID, "start").click()
        browser.wait("fixedpoint.phase() === 'playing'", 30, "playing")
        length = browser.js("const p = fixedpoint.parts(); return p[p.length - 1]")
        targets = [5 + i * (length - 10) / 19 for i in range(20)]
        rows = []
        for i in ORDER:
            t = targets[i]
            was = browser.js("return fixedpoint.shownAt()")
            s = seek(browser, lambda: browser.js("location.hash = arguments[0]", "#t=%.2f" % t), "a seek to %.0f s" % t)
            rows.append(("#t=%.0f" % t, "back" if t < was else "forth", s["ms"], s["ran"]))
        for name, key in KEYS:
            was = browser.js("return fixedpoint.shownAt()")
            s = seek(browser, lambda: ActionChains(browser.driver).send_keys(key).perform(), name)
            rows.append((name, "back" if s["at"] < was else "forth", s["ms"], s["ran"]))
        clock = browser.js("return fixedpoint.stats().clock")
    finally:
        browser.quit()
        site.stop()
    print("Seek latency in the page on cores %s, sound on (%s clock): input to the first picture of the new moment"
          % (",".join(map(str, sorted(cores))), clock))
    print("  (the emulated PC's part: from where it ran, how far, at how many times real time)")
    for what, way, ms, ran in rows:
        part = "   from %5.1f s, %5.1f s in %4.0f ms, %4.0fx" % (
            ran["from"], ran["distance"], ran["ms"], ran["distance"] / max(ran["ms"], 1) * 1000) if ran else ""
        print("  %-10s %-5s %6.0f ms%s" % (what, way, ms, part))
    by_address = sorted(ms for what, _, ms, _ in rows if what.startswith("#t="))
    print("  20 targets: worst %.0f ms, median %.0f ms (goal: at most 1000 ms)" % (by_address[-1], by_address[10]))
    print("  keys: worst %.0f ms" % max(ms for what, _, ms, _ in rows if not what.startswith("#t=")))


if __name__ == "__main__":
    main()
