"""The whole show flat out in the page (headless Chromium, #bench), next to the native headless
run of the same span (power-on to the credits, the title held two seconds) in this run.

usage: web_bench.py SITE_DIR NATIVE_BENCHMARKS [RUNS]
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from browser import Browser, Site  # noqa: E402


def main():
    site_dir, benchmarks = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    site, browser = Site(site_dir), Browser()
    page = []
    try:
        for _ in range(runs):
            browser.open(site.url + "index.html#bench")
            browser.wait("fixedpoint.phase() === 'ended'", 300, "the end of the flat-out run")
            page.append(browser.js("return fixedpoint.stats().bench"))
    finally:
        browser.quit()
        site.stop()
    out = subprocess.run([benchmarks, "--benchmark_filter=BM_WholeShowNoSink", "--benchmark_repetitions=%d" % runs,
                          "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    native = [b["real_time"] / 1000 for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    show = page[0]["showSeconds"]
    best_page, best_native = min(p["wallSeconds"] for p in page), min(native)
    print("The whole show flat out: %.1f s of show, power-on to the credits (best of %d)" % (show, runs))
    print("  page, headless Chromium   %6.3f s   %5.0f times real time" % (best_page, show / best_page))
    print("  native headless           %6.3f s   %5.0f times real time" % (best_native, show / best_native))
    print("  page / native             %6.2f     (goal: at most 2)" % (best_page / best_native))


if __name__ == "__main__":
    main()
