"""Headless Chromium on the built site, served on 127.0.0.1, and what the page tests and the
page benchmark share: starting the browser, waiting on the page, reading indexed PNGs."""
import functools
import http.server
import os
import shutil
import struct
import tempfile
import threading
import time
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class Site:
    """The site's directory on a port of 127.0.0.1 that the system chose, until stop()."""

    def __init__(self, directory):
        handler = functools.partial(Quiet, directory=directory)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm",
                      ".js": "text/javascript"}

    def log_message(self, *args):
        pass


class Browser:
    """One headless Chromium with a profile of its own, which downloads into `downloads`."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="fixedpoint-chromium-")
        self.downloads = os.path.join(self.profile, "downloads")
        os.makedirs(self.downloads)
        options = webdriver.ChromeOptions()
        chromium = shutil.which("chromium")
        if chromium:
            options.binary_location = chromium
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--autoplay-policy=no-user-gesture-required", "--window-size=1024,768",
                     # A viewer's tab is in front: the headless one must not be run as a
                     # background tab at a lower priority, whatever else the machine runs.
                     "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
                     "--user-data-dir=" + os.path.join(self.profile, "user")]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = shutil.which("chromedriver")
        self.driver = webdriver.Chrome(service=Service(driver) if driver else Service(), options=options)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})

    def open(self, url):
        # A change of the address's fragment alone would not load the page again.
        self.driver.get("about:blank")
        self.driver.get(url)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, condition, timeout, what):
        """Polls the page's `condition` (an expression) until it is true."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.js("return !!(window.fixedpoint && (%s))" % condition):
                return
            time.sleep(0.05)
        raise AssertionError("%s: not within %.0f s (phase %s, status %r)" % (
            what, timeout, self.js("return window.fixedpoint && fixedpoint.phase()"),
            self.js("return document.getElementById('status').textContent")))

    def wait_for_text(self, element_id, text, timeout):
        """Polls until the element's text holds `text` (the page's script need not have run)."""
        end = time.monotonic() + timeout
        said = None
        while time.monotonic() < end:
            said = self.js("const e = document.getElementById(arguments[0]); return e && e.textContent", element_id)
            if said and text in said:
                return said
            time.sleep(0.05)
        raise AssertionError("%r not in #%s within %.0f s: %r" % (text, element_id, timeout, said))

    def visible_text_at_centre_of(self, selector):
        """The text that the page shows at the centre of the first element matching `selector`,
        asked of the browser's DOM (it works with scripts off): None when it is not laid out."""
        cdp = self.driver.execute_cdp_cmd
        root = cdp("DOM.getDocument", {"depth": -1})["root"]["nodeId"]
        node = cdp("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        if not node:
            return None
        try:
            quad = cdp("DOM.getBoxModel", {"nodeId": node})["model"]["content"]
        except Exception:
            return None
        x, y = (quad[0] + quad[4]) / 2, (quad[1] + quad[5]) / 2
        hit = cdp("DOM.getNodeForLocation", {"x": int(x), "y": int(y), "includeUserAgentShadowDOM": False})
        described = cdp("DOM.describeNode", {"backendNodeId": hit["backendNodeId"], "depth": 1})["node"]
        if described["nodeName"] == "#text":
            return described["nodeValue"]
        return "".join(c.get("nodeValue", "") for c in described.get("children", []) if c["nodeName"] == "#text")

    def console_errors(self):
        return [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def quit(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)


def read_png(path):
    """An 8-bit indexed PNG: (width, height, indices, palette RGB bytes, pHYs (x, y, unit) or None,
    the chunk types in order)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, palette, phys, types = 8, b"", b"", None, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        assert zlib.crc32(kind + body) == crc, "bad CRC in %s" % kind
        types.append(kind.decode())
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 3), "not 8-bit indexed"
        elif kind == b"PLTE":
            palette = body
        elif kind == b"pHYs":
            phys = struct.unpack(">IIB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(width)
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(width):
            a = row[x - 1] if x else 0
            b = previous[x]
            c = previous[x - 1] if x else 0
            if kind == 1:
                row[x] = (row[x] + a) & 255
            elif kind == 2:
                row[x] = (row[x] + b) & 255
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, b"".join(rows), palette, phys, types


def dac_to_rgb8(dac):
    return bytes(((v & 63) * 255 + 31) // 63 for v in dac)
