#!/usr/bin/env python3
"""The page in headless Chromium, driven through chromedriver.

Loads corpus songs, a damaged file and a file that is no song through the
page's file input; renders songs through the worklet in an OfflineAudioContext
and compares the PCM with the native converter's at 44100 and 48000 Hz; a seek
and a song change placed at exact frames; then plays a two-chip song live and
keeps a screenshot of it; lets a short song end and the next begin;
saves a song as WAV. Prints the worklet's render speed and the first
sound's latency as it goes (figures, not checks).

  page_test.py WEB_DIR CONVERTER CORPUS_DIR [--screenshot PNG] [--window WxH]

Exits 77 (skipped) when the corpus is missing.
"""
import argparse
import base64
import functools
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

# Short songs of several kinds; the two-chip one is also played live.
IDENTITY_SONGS = ["vt_1stVTII.pt3", "ND-Loader.ym", "ZXGuide3_07.stp"]
TWO_CHIPS = "DncDick.pt3"
BUSY_AY = "1bit_mod.ay"
MANY_SONGS = "SongInLines5.ay"


def converter_pcm(converter, path, rate, cache={}):
    key = (path, rate)
    if key not in cache:
        cache[key] = subprocess.run([converter, "-r", str(rate), path, "-"], check=True,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return cache[key]


def serve(directory):
    handler = functools.partial(QuietHandler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def browser(user_data_dir, window, downloads):
    options = webdriver.ChromeOptions()
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
             f"--user-data-dir={user_data_dir}", f"--window-size={window}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
    for flag in flags:
        options.add_argument(flag)
    service = Service(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_script_timeout(600)
    return driver


class PageTest:
    def __init__(self, driver, converter, corpus):
        self.driver, self.converter, self.corpus = driver, converter, corpus
        self.failures = []

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.failures.append(what)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def offline(self, **request):
        result = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.quibelPage.renderOffline(arguments[0]).then(done, (e) => done({error: String(e)}));", request)
        if "error" in result:
            raise RuntimeError(result["error"])
        return result

    # Clicks an entry's row, scrolled clear of the sticky controls.
    def click_entry(self, index):
        row = self.driver.find_elements(By.CSS_SELECTOR, "#list tbody tr")[index]
        self.js("arguments[0].scrollIntoView({block: 'center'})", row)
        row.click()

    def entry_index(self, name, track=0):
        for i, e in enumerate(self.entries):
            if e["name"].endswith(name) and (e["track"] or 0) == track:
                return i
        raise KeyError(name)

    def load_files(self, paths, expected_entries):
        self.driver.find_element(By.ID, "files").send_keys("\n".join(paths))
        WebDriverWait(self.driver, 60).until(
            lambda d: len(self.js("return window.quibelPage.entries()")) >= expected_entries)
        self.entries = self.js("return window.quibelPage.entries()")

    def list_checks(self, damaged_name):
        damaged = [e for e in self.entries if e["name"].endswith(damaged_name)]
        self.check(len(damaged) == 1 and bool(damaged[0]["error"]), "a damaged file is listed with its error")
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#list tbody tr")
        broken = [r for r in rows if "broken" in r.get_attribute("class")]
        self.check(len(broken) == 1 and damaged[0]["error"] in broken[0].text, "its row shows the error")
        after = self.entries.index(damaged[0]) + 1
        self.check(after < len(self.entries) and not self.entries[after]["error"], "the list goes on after it")
        many = [e for e in self.entries if e["name"].endswith(MANY_SONGS)]
        self.check(len(many) == many[0]["songs"] > 1 and [e["track"] for e in many] == list(range(len(many))),
                   f"each song of {MANY_SONGS} is an entry ({len(many)})")
        summary = self.js("return window.quibelPage.summary()")
        self.check("1 no song" in summary, f"the file that is no song is counted: {summary!r}")

    # A folder through the folder picker, its subfolders walked; a file dropped on the page.
    def folder_and_drop(self, folder, expected):
        before = len(self.entries)
        self.driver.find_element(By.ID, "folder").send_keys(folder)
        WebDriverWait(self.driver, 60).until(
            lambda d: len(self.js("return window.quibelPage.entries()")) >= before + len(expected))
        added = self.js("return window.quibelPage.entries()")[before:]
        names = sorted(e["name"].split("/", 1)[1] for e in added)
        self.check(names == sorted(expected), f"the folder's songs are listed: {names}")
        self.js("""
            const bytes = [0x50, 0x53, 0x47, 0x1a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
            for (let f = 0; f < 50; ++f) bytes.push(0xff, 0, 40 + f, 7, 0x3e, 8, 15);
            const drop = new DataTransfer();
            drop.items.add(new File([new Uint8Array(bytes)], 'dropped.psg'));
            document.dispatchEvent(new DragEvent('drop', {dataTransfer: drop, bubbles: true, cancelable: true}));""")
        WebDriverWait(self.driver, 20).until(
            lambda d: any(e["name"] == "dropped.psg" for e in self.js("return window.quibelPage.entries()")))
        self.check(True, "a file dropped on the page is listed")
        self.entries = self.js("return window.quibelPage.entries()")

    def identity(self, name, rate):
        index = self.entry_index(name)
        expected = converter_pcm(self.converter, os.path.join(self.corpus, name), rate)
        frames = len(expected) // 4
        got = self.offline(entry=index, rate=rate, frames=frames + 1024, hashFrames=frames,
                           ranges=[[frames, frames + 1024]])
        tail = base64.b64decode(got["ranges"][0])
        same = got["sha256"] == hashlib.sha256(expected).hexdigest() and tail == bytes(len(tail))
        speed = frames / rate / (got["wallMs"] / 1000)
        self.check(same, f"{name} at {rate} Hz through the worklet equals the converter ({frames} frames, "
                         f"{speed:.1f}x real time)")
        return speed

    # Song A, a seek at 1 s to 20 s into it, then song B from 3 s: the first
    # second and song B are the converter's exactly; 10 ms after the seek, the
    # converter's samples from within a few frames of the nominal point (as the
    # C API's seek gives them).
    def seek_and_change(self, name_a, name_b, rate):
        a, b = self.entry_index(name_a), self.entry_index(name_b)
        pcm_a = converter_pcm(self.converter, os.path.join(self.corpus, name_a), rate)
        pcm_b = converter_pcm(self.converter, os.path.join(self.corpus, name_b), rate)
        seek_at, change_at, target_ms = rate, 3 * rate, 20000
        settled, window = rate // 100, rate * 15 // 100
        frames_b = len(pcm_b) // 4
        total = change_at + frames_b + 512
        got = self.offline(entry=a, rate=rate, frames=total, hashFrames=0,
                           events=[{"atFrame": seek_at, "type": "seek", "ms": target_ms},
                                   {"atFrame": change_at, "type": "load", "entry": b}],
                           ranges=[[0, seek_at], [seek_at + settled, seek_at + settled + window],
                                   [change_at, total]])
        before, after_seek, song_b = (base64.b64decode(r) for r in got["ranges"])
        self.check(before == pcm_a[:4 * seek_at], f"{name_a} at {rate} Hz up to the seek")
        nominal = target_ms * rate // 1000
        starts = range(nominal - 4, nominal + nominal // 400 + 5)
        self.check(any(after_seek == pcm_a[4 * (s + settled):4 * (s + settled + window)] for s in starts),
                   f"{name_a} at {rate} Hz after a seek to {target_ms} ms")
        self.check(song_b == pcm_b + bytes(4 * 512), f"then {name_b} from its start, and silence after its end")

    # A short song ends, and the list plays on with the next entry.
    def plays_through(self, name):
        index = self.entry_index(name)
        self.click_entry(index)
        following = next(i for i in range(index + 1, len(self.entries)) if not self.entries[i]["error"])
        WebDriverWait(self.driver, 30).until(lambda d: self.js("return window.quibelPage.state().current") == following)
        self.check(True, f"after {name} the list plays on")

    def live(self, name, screenshot):
        index = self.entry_index(name)
        self.click_entry(index)
        WebDriverWait(self.driver, 20).until(lambda d: self.js("return window.quibelPage.state().ms") > 1500)
        state = self.js("return window.quibelPage.state()")
        self.check(state["current"] == index and state["playing"], f"{name} plays live at {state['sampleRate']} Hz")
        first_sound = state["firstSoundMs"]
        print(f"     first sound {first_sound:.0f} ms after the click" if first_sound is not None else
              "     first sound not reported", flush=True)
        body = self.driver.find_element(By.TAG_NAME, "body")
        before = state["ms"]
        body.send_keys(Keys.ARROW_RIGHT)
        WebDriverWait(self.driver, 10).until(lambda d: self.js("return window.quibelPage.state().ms") > before + 4000)
        self.check(True, "→ seeks 5 s on")
        before = self.js("return window.quibelPage.state().ms")
        body.send_keys(Keys.ARROW_UP)
        WebDriverWait(self.driver, 10).until(lambda d: self.js("return window.quibelPage.state().ms") > before + 59000)
        self.check(True, "↑ seeks 60 s on")
        time.sleep(3)  # both chips play here; the piano roll fills
        if screenshot:
            self.driver.save_screenshot(screenshot)
            print(f"     screenshot: {screenshot}", flush=True)
        body.send_keys(" ")
        self.check(not self.js("return window.quibelPage.state().playing"), "space pauses")

    # Save WAV: a WAV header, then the converter's bytes at the context's rate.
    def wav_export(self, name, downloads):
        index = self.entry_index(name)
        self.click_entry(index)
        WebDriverWait(self.driver, 20).until(lambda d: self.js("return window.quibelPage.state().current") == index)
        rate = self.js("return window.quibelPage.state().sampleRate")
        self.driver.find_element(By.ID, "export").click()
        path = os.path.join(downloads, os.path.splitext(name)[0] + ".wav")
        WebDriverWait(self.driver, 60).until(lambda d: os.path.exists(path) and not os.path.exists(path + ".crdownload"))
        with open(path, "rb") as f:
            wav = f.read()
        pcm = converter_pcm(self.converter, os.path.join(self.corpus, name), rate)
        header_ok = wav[:4] == b"RIFF" and wav[8:16] == b"WAVEfmt " and int.from_bytes(wav[24:28], "little") == rate
        self.check(header_ok and wav[44:] == pcm and int.from_bytes(wav[40:44], "little") == len(pcm),
                   f"Save WAV gives the converter's bytes for {name} at {rate} Hz")

    def phone_sized(self):
        self.driver.set_window_size(390, 800)
        fits = self.js("return document.documentElement.scrollWidth <= window.innerWidth")
        rows = [r for r in self.driver.find_elements(By.CSS_SELECTOR, "#list tbody tr") if r.is_displayed()]
        controls = all(self.driver.find_element(By.ID, i).is_displayed() for i in ("play", "position", "next"))
        self.check(fits and rows and controls, "in a phone-sized window the list and the controls fit")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("web_dir")
    parser.add_argument("converter")
    parser.add_argument("corpus")
    parser.add_argument("--screenshot", help="where to keep the screenshot of the two-chip song playing")
    parser.add_argument("--window", default="1100,760", help="the window's size, W,H")
    args = parser.parse_args()
    if not os.path.isdir(args.corpus):
        print(f"SKIPPED: the corpus folder {args.corpus} is missing")
        return 77

    server = serve(args.web_dir)
    with tempfile.TemporaryDirectory() as scratch:
        damaged = os.path.join(scratch, "damaged.pt3")
        with open(os.path.join(args.corpus, "Speccy2.pt3"), "rb") as f:
            head = f.read(120)
        with open(damaged, "wb") as f:
            f.write(head)  # a PT3 header whose positions and patterns are cut off
        no_song = os.path.join(scratch, "notes.nfo")
        with open(no_song, "w") as f:
            f.write("not music\n")
        songs = IDENTITY_SONGS + [TWO_CHIPS, BUSY_AY, MANY_SONGS]
        paths = [os.path.join(args.corpus, n) for n in songs] + [damaged, no_song]

        downloads = os.path.join(scratch, "downloads")
        os.mkdir(downloads)
        driver = browser(os.path.join(scratch, "profile"), args.window, downloads)
        try:
            driver.get(f"http://127.0.0.1:{server.server_port}/index.html")
            WebDriverWait(driver, 30).until(lambda d: d.execute_script("return document.body.dataset.ready") == "true")
            test = PageTest(driver, args.converter, args.corpus)
            test.load_files(paths, expected_entries=len(songs) - 1 + 11 + 1)
            test.list_checks("damaged.pt3")
            folder = os.path.join(scratch, "folder")  # copies: the picker passes over symbolic links
            os.makedirs(os.path.join(folder, "inner"))
            shutil.copy(os.path.join(args.corpus, "TOXIC2.stc"), os.path.join(folder, "TOXIC2.stc"))
            shutil.copy(os.path.join(args.corpus, "Illusion.psg"), os.path.join(folder, "inner", "Illusion.psg"))
            test.folder_and_drop(folder, ["TOXIC2.stc", "inner/Illusion.psg"])
            for rate in (44100, 48000):
                for name in IDENTITY_SONGS + [TWO_CHIPS]:
                    test.identity(name, rate)
                test.seek_and_change("ZXGuide3_07.stp", "vt_1stVTII.pt3", rate)
            test.identity(BUSY_AY, 44100)
            test.plays_through("vt_1stVTII.pt3")
            test.live(TWO_CHIPS, args.screenshot)
            test.wav_export("vt_1stVTII.pt3", downloads)
            test.phone_sized()
            logs = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
            test.check(not logs, "no errors in the console" + "".join(f"\n     {e['message']}" for e in logs))
        finally:
            driver.quit()
            server.shutdown()
    print(f"{len(test.failures)} failures")
    return 1 if test.failures else 0


if __name__ == "__main__":
    sys.exit(main())
