#!/usr/bin/python3
"""The live page of quibbit-sim --view, seen and used in a real headless browser.

Each case starts the simulator (with an example program where it needs one), opens the page in
Debian's headless Chromium through chromedriver, checks what is drawn or what the page changes,
and saves a screenshot under the output folder.

Usage: view_browser_test.py CASE --bin DIR --out DIR [--wine WINE]
  CASE: move_on_board | challenge | multiple | leds | hand_detector | security | frozen_viewer |
        wine
"""

import argparse
import base64
import json
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.common.exceptions import WebDriverException

ROBOT_COLOURS = ["#e6194b", "#3cb44b", "#4363d8", "#f58231"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, limit=20.0, step=0.05):
    """Polls predicate until it returns a true value; fails naming `what` after `limit` s."""
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(step)


class Sim:
    """quibbit-sim (or quibbit-sim.exe under wine) with its output collected line by line."""

    def __init__(self, command, env=None):
        self.lines = []
        self.lock = threading.Lock()
        self.process = subprocess.Popen(
            command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            env=env, start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        first = wait_for("the View line", lambda: self.find(r"View: (http://127\.0\.0\.1:(\d+)/)"),
                         limit=60)
        self.url = first.group(1)
        self.port = int(first.group(2))

    def _read(self):
        for raw in self.process.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def output(self):
        with self.lock:
            return list(self.lines)

    def find(self, pattern):
        for line in self.output():
            match = re.search(pattern, line)
            if match:
                return match
        return None

    def wait(self, limit):
        try:
            return self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise Failure(f"the simulator did not end within {limit} s") from None

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


def start_browser(profile):
    options = Options()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--window-size=1400,1000", f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


def open_page(driver, url):
    """Loads the page, trying again while the fresh browser is still finding its feet."""
    end = time.monotonic() + 20
    while True:
        try:
            driver.get(url)
            return
        except WebDriverException:
            if time.monotonic() > end:
                raise
            time.sleep(0.2)


def page_ready(driver):
    return driver.execute_script(
        "return window.quibbitView && window.quibbitView.frame !== null && "
        "window.quibbitView.frames > 1")


def robot_pose(driver, k):
    return driver.execute_script(
        "const g = document.getElementById('robot-' + arguments[0]);"
        "return g && g.dataset.x ? [parseFloat(g.dataset.x), parseFloat(g.dataset.y)] : null;", k)


def frame_time(driver):
    return driver.execute_script("return window.quibbitView.frame.t")


def clock_shown(driver):
    return driver.execute_script("return window.quibbitView.frame.clock")


def resume(driver):
    """Starts a run begun with --paused from the page's own button, as a teacher would."""
    button = driver.find_element(By.ID, "time-pause")
    wait_for("the page to offer Resume", lambda: button.text == "Resume" and button.is_enabled())
    button.click()
    wait_for("the run to go on", lambda: not clock_shown(driver)["paused"])


def page_state(driver):
    return driver.execute_script("return document.body.dataset.state")


def final_position(sim, robot):
    """The robot's last position in the simulator's own log lines."""
    last = None
    for line in sim.output():
        match = re.search(rf"\] robot {robot}: .* at x (-?\d+) y (-?\d+) mm", line)
        if match:
            last = (float(match.group(1)), float(match.group(2)))
    check(last is not None, f"no log line of robot {robot}")
    return last


# ---- a small WebSocket client, to speak to the server as no browser would

class Socket:
    def __init__(self, port, host_header=None, origin=None, path="/live", read=True):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: {host_header or f'127.0.0.1:{port}'}",
                 "Upgrade: websocket", "Connection: Upgrade", f"Sec-WebSocket-Key: {key}",
                 "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append(f"Origin: {origin}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buffer = b""
        if not read:
            return
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        self.status = int(head.split(b" ")[1]) if head else 0
        self.head = head.decode("latin-1")

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        else:
            header += bytes([0x80 | 126]) + len(data).to_bytes(2, "big")
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _take(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failure("the server closed the connection")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self):
        """The next text message as JSON (control frames skipped, fragments joined)."""
        message = b""
        while True:
            first, second = self._take(2)
            length = second & 0x7F
            if length == 126:
                length = int.from_bytes(self._take(2), "big")
            elif length == 127:
                length = int.from_bytes(self._take(8), "big")
            payload = self._take(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise Failure("the server closed the stream")
            if opcode in (0x0, 0x1):
                message += payload
                if first & 0x80:
                    return json.loads(message)

    def receive_type(self, kind, limit=10.0):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            message = self.receive()
            if message["type"] == kind:
                return message
        raise Failure(f"no {kind} message")

    def close(self):
        self.sock.close()


def http_get(port, path="/", host=None, extra=""):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host or f'127.0.0.1:{port}'}\r\n{extra}\r\n"
                  .encode("latin-1"))
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head else 0
    return status, body.decode("utf-8", "replace")


# ---- the cases

def case_move_on_board(args, driver):
    sim = Sim([f"{args.bin}/quibbit-sim", "--view", "--log", "--paused", "--",
               f"{args.bin}/run-example", "move_on_board"])
    try:
        open_page(driver, sim.url)
        wait_for("the page's first frames", lambda: page_ready(driver))
        check(clock_shown(driver)["paused"], "a run started with --paused is not paused")
        before = frame_time(driver)
        time.sleep(0.3)
        check(frame_time(driver) == before, "simulated time went on while paused")
        ActionChains(driver).send_keys(".").perform()  # the page's key for one step
        wait_for("one step", lambda: frame_time(driver) > before)
        check(abs(frame_time(driver) - before - 0.02) < 1e-6,
              f"one step went from {before} s to {frame_time(driver)} s, not 20 ms on")
        check(clock_shown(driver)["paused"], "a step left the run going")
        resume(driver)
        seen = set()
        while sim.process.poll() is None:
            pose = robot_pose(driver, 0)
            if pose:
                seen.add((round(pose[0]), round(pose[1])))
            time.sleep(0.05)
        check(sim.process.returncode == 0, f"the simulator ended with {sim.process.returncode}")
        check(len(seen) >= 5, f"the drawn robot hardly moved while the program ran: {sorted(seen)}")
        wait_for("the page to show the end", lambda: page_state(driver) == "ended", limit=5)
        check(len(driver.find_elements(By.CSS_SELECTOR, "#robots .robot")) == 1,
              "not one robot drawn")
        drawn = robot_pose(driver, 0)
        final = final_position(sim, 0)
        distance = ((drawn[0] - final[0]) ** 2 + (drawn[1] - final[1]) ** 2) ** 0.5
        check(distance <= 5.0, f"drawn at {drawn}, the simulator ended at {final}")
        points = int(driver.execute_script(
            "return document.getElementById('path-0').dataset.points || 0"))
        check(points > 20, f"the path has only {points} points")
        check("final state" in driver.find_element(By.ID, "status").text, "no word of the end")
    finally:
        sim.stop()


CHALLENGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "challenges")


def goal_states(driver):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#goals li')).map((li) => li.className)")


def download(driver, link, folder, name):
    """Clicks a download link as a user would; the file the browser saved, read back."""
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": folder})
    driver.find_element(By.ID, link).click()
    path = os.path.join(folder, name)
    wait_for(f"{name} saved", lambda: os.path.exists(path) and os.path.getsize(path) > 0)
    with open(path, "rb") as f:
        return f.read()


def case_challenge(args, driver):
    sim = Sim([f"{args.bin}/quibbit-sim", "--view", "--quiet", "--paused", "--challenge",
               os.path.join(CHALLENGES, "board-tour.toml"), "--",
               f"{args.bin}/run-example", "move_on_board"])
    try:
        open_page(driver, sim.url)
        wait_for("the page's first frames", lambda: page_ready(driver))
        check(driver.find_element(By.ID, "challenge").is_displayed(), "no goal list shown")
        check(goal_states(driver) == ["pending"] * 4, f"goals before the run: {goal_states(driver)}")
        names = [t.text for t in driver.find_elements(By.CSS_SELECTOR, "#world .regions text")]
        check(names == ["top crossing"], f"regions drawn: {names}")
        for link, path in [("download-svg", "/run.svg"), ("download-wav", "/run.wav"),
                           ("download-trace", "/trace.jsonl")]:
            element = driver.find_element(By.ID, link)
            check(element.get_attribute("href").endswith(path), f"{link} leads elsewhere")
            check(element.get_attribute("download") is not None, f"{link} is no download")
        resume(driver)
        # Reaching the crossing and the turns are ticked during the run; no bump waits for the end.
        seen_during = wait_for("a goal ticked during the run",
                               lambda: "met" in goal_states(driver) and goal_states(driver),
                               limit=60)
        check(seen_during[3] == "pending", f"no bump decided early: {seen_during}")
        folder = tempfile.mkdtemp(prefix="vantle-view-downloads-")
        try:
            picture = download(driver, "download-svg", folder, "board-tour.svg")
            check(picture.startswith(b"<?xml") and b'class="region"' in picture,
                  "the picture is no SVG of the run with its region")
            sound = download(driver, "download-wav", folder, "board-tour.wav")
            check(sound[:4] == b"RIFF" and sound[8:12] == b"WAVE", "the sound is no WAV")
            trace = download(driver, "download-trace", folder, "board-tour-trace.jsonl")
            records = [json.loads(line) for line in trace.decode().splitlines()]
            check(records and all("time" in r for r in records), "the trace is no JSON Lines")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        check(sim.wait(120) == 0, f"the simulator ended with {sim.process.returncode}")
        wait_for("the verdict on the page",
                 lambda: driver.find_element(By.ID, "verdict").is_displayed())
        shown = driver.find_element(By.ID, "verdict").text.strip().splitlines()
        printed = [line for line in sim.output()
                   if line.startswith("challenge ") or line.startswith("  ")]
        check([line.strip() for line in shown] == [line.strip() for line in printed],
              f"page says {shown}, console says {printed}")
        check(shown[0].startswith("challenge board-tour: passed"), f"verdict: {shown}")
        check(goal_states(driver) == ["met"] * 4, f"goals at the end: {goal_states(driver)}")
    finally:
        sim.stop()


def case_multiple(args, driver):
    sim = Sim([f"{args.bin}/quibbit-sim", "--view", "--quiet", "--robots", "4", "--paused", "--",
               f"{args.bin}/run-example", "multiple_basic_movement"])
    try:
        open_page(driver, sim.url)
        wait_for("the page's first frames", lambda: page_ready(driver))
        resume(driver)
        robots = driver.find_elements(By.CSS_SELECTOR, "#robots .robot")
        check(len(robots) == 4, f"{len(robots)} robots drawn, not 4")
        for k, colour in enumerate(ROBOT_COLOURS):
            stroke = driver.find_element(By.CSS_SELECTOR, f"#robot-{k} .body").get_attribute(
                "stroke")
            check(stroke == colour, f"robot {k} drawn in {stroke}, not {colour}")
        seen = [set() for _ in range(4)]
        while sim.process.poll() is None:
            for k in range(4):
                pose = robot_pose(driver, k)
                if pose:
                    seen[k].add((round(pose[0]), round(pose[1])))
            time.sleep(0.05)
        check(sim.process.returncode == 0, f"the simulator ended with {sim.process.returncode}")
        for k in range(4):
            check(len(seen[k]) >= 3, f"robot {k} did not move on the page: {sorted(seen[k])}")
    finally:
        sim.stop()


def case_leds(args, driver):
    expected = [(4, 2), (0, 2), (1, 2), (1, 0), (1, 6), (0, 0)]
    sim = Sim([f"{args.bin}/quibbit-sim", "--view", "--quiet", "--paused", "--",
               f"{args.bin}/run-example", "led"])
    try:
        open_page(driver, sim.url)
        wait_for("the page's first frames", lambda: page_ready(driver))
        resume(driver)
        leds = driver.execute_script("return window.quibbitView.hello.leds")
        observed = []
        while sim.process.poll() is None:
            drawn = driver.execute_script(
                "const g = document.getElementById('robot-0');"
                "const l = g.querySelector('.led-left'), r = g.querySelector('.led-right');"
                "return [parseInt(l.dataset.code), parseInt(r.dataset.code),"
                "        l.getAttribute('fill'), r.getAttribute('fill')];")
            if None not in drawn[:2]:
                pair = (drawn[0], drawn[1])
                for code, fill in ((drawn[0], drawn[2]), (drawn[1], drawn[3])):
                    want = leds[code] or "none"
                    check(fill == want, f"LED code {code} drawn as {fill}, not {want}")
                if not observed or observed[-1] != pair:
                    observed.append(pair)
            time.sleep(0.03)
        check(sim.process.returncode == 0, f"the simulator ended with {sim.process.returncode}")
        # Off before the program (if the page saw that); then every colour pair the example sets, in order (the page
        # polls every 30 ms and each pair stays 500 ms).
        if observed[:1] == [(0, 0)]:
            observed = observed[1:]
        check(observed == expected, f"the LEDs drawn were {observed}")
    finally:
        sim.stop()


def client_point(driver, world_x, world_y):
    """Where on the screen (CSS pixels) a world point of the map is drawn."""
    return driver.execute_script(
        "const map = document.getElementById('map');"
        "const p = map.createSVGPoint();"
        "p.x = window.quibbitView.hello.frame + arguments[0] - window.quibbitView.hello.low[0];"
        "p.y = window.quibbitView.hello.high[1] + window.quibbitView.hello.frame - arguments[1];"
        "const s = p.matrixTransform(map.getScreenCTM());"
        "return [s.x, s.y];", world_x, world_y)


def case_hand_detector(args, driver):
    sim = Sim([f"{args.bin}/quibbit-sim", "--view", "--log", "--world", "open", "--",
               f"{args.bin}/run-example", "hand_detector"])
    try:
        open_page(driver, sim.url)
        wait_for("the page's first frames", lambda: page_ready(driver))
        wait_for("the program to connect", lambda: driver.execute_script(
            "return window.quibbitView.frame.robots[0].conn"), limit=30)
        time.sleep(0.5)
        check(sim.process.poll() is None, "the program ended before any hand came")
        driver.find_element(By.ID, "add-hand").click()
        hand = wait_for("the new hand", lambda: driver.find_elements(
            By.CSS_SELECTOR, "#hands .hand[data-present='true']"))[0]
        start = (float(hand.get_attribute("data-x")), float(hand.get_attribute("data-y")))
        robot = robot_pose(driver, 0)
        target = (robot[0] + 50.0, robot[1])  # 24 mm before the robot's front
        a = client_point(driver, *start)
        b = client_point(driver, *target)
        driver.execute_script("window.scrollTo(0, 0)")
        ActionChains(driver).move_to_element(hand).click_and_hold().move_by_offset(
            (b[0] - a[0]) / 2, (b[1] - a[1]) / 2).move_by_offset(
            (b[0] - a[0]) / 2, (b[1] - a[1]) / 2).release().perform()
        status = sim.wait(20)
        check(status == 0, f"the simulator ended with {status}")
        check(sim.find(r"robot 0: wheels -50 -50"), "the robot never backed away from the hand")
        wait_for("the page to show the end", lambda: page_state(driver) == "ended", limit=5)
        moved = driver.find_element(By.CSS_SELECTOR, "#hands .hand[data-present='true']")
        at = (float(moved.get_attribute("data-x")), float(moved.get_attribute("data-y")))
        check(abs(at[0] - target[0]) < 15 and abs(at[1] - target[1]) < 15,
              f"the hand is at {at}, not near {target}")
    finally:
        sim.stop()


def hand_count(port, token=None):
    ws = Socket(port, origin=f"http://127.0.0.1:{port}")
    ws.receive_type("hello")
    frame = ws.receive_type("frame")
    ws.close()
    return sum(1 for h in frame["hands"] if not h["removed"])


def outside_address():
    """An address of this machine that is not loopback, or None."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(("10.255.255.255", 1))
        address = probe.getsockname()[0]
    except OSError:
        return None
    finally:
        probe.close()
    return None if address.startswith("127.") else address


def case_security(args, driver):
    sim = Sim([f"{args.bin}/quibbit-sim", "--view", "--quiet", "--world", "open"])
    port = sim.port
    own = f"http://127.0.0.1:{port}"
    try:
        # Host: only the loopback address or localhost with this port.
        for host in ["evil.example", f"evil.example:{port}", "127.0.0.1", f"127.0.0.2:{port}",
                     f"localhost:{port + 1}", f"127.0.0.1:{port}.evil.example"]:
            status, body = http_get(port, host=host)
            check(status == 403, f"Host {host!r} answered {status}")
            check("answers only to" in body, f"no reason given for Host {host!r}")
        status, page = http_get(port, host=f"localhost:{port}")
        check(status == 200, f"the page under localhost answered {status}")
        token = re.search(r'name="view-token" content="([0-9a-f]{32})"', page).group(1)
        # Malformed and unknown requests: refused, and the server goes on.
        check(http_get(port, "/nothing")[0] == 404, "an unknown path was not refused")
        check(http_get(port, extra="X-Filler: " + "a" * 20000 + "\r\n")[0] == 400,
              "an oversized request was not refused")
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"\x16\x03\x01 not http at all\r\n\r\n")
            check(s.recv(100).startswith(b"HTTP/1.1 400"), "garbage was not refused")
        # The stream: a foreign Origin is refused outright.
        foreign = Socket(port, origin="http://evil.example")
        check(foreign.status == 403, f"a foreign Origin's upgrade answered {foreign.status}")
        foreign.close()
        before = hand_count(port)
        # Changes without the token, with a wrong one, or without the page's Origin change
        # nothing.
        ws = Socket(port, origin=own)
        ws.receive_type("hello")
        for message in ["hand-add 300 300 0", "0123456789abcdef0123456789abcdef hand-add 300 300 0",
                        f"{token}x hand-add 300 300 0", f"{token} hand-add 1e9 300 0",
                        f"{token} hand-fly 1 2 3", f"{token} hand-add 300", "x" * 3000]:
            ws.send(message)
            reply = ws.receive_type("refused")
            check(reply["reason"], f"no reason given for {message[:40]!r}")
        ws.close()
        bare = Socket(port)  # no Origin, as from outside any browser
        bare.receive_type("hello")
        bare.send(f"{token} hand-add 300 300 0")
        check("origin" in bare.receive_type("refused")["reason"], "a change without Origin taken")
        bare.close()
        check(hand_count(port) == before, "a refused change changed the world")
        # The page's own Origin with the token: taken (so the refusals above were not luck).
        ws = Socket(port, origin=own)
        ws.receive_type("hello")
        ws.send(f"{token} hand-add 300 300 0")
        check(ws.receive_type("done")["change"] == "hand-add", "a good change was not taken")
        ws.close()
        check(hand_count(port) == before + 1, "the good change did not show")
        # A message too large for the stream closes that stream only.
        big = Socket(port, origin=own)
        big.receive_type("hello")
        big.send(token + " " + "y" * 5000)
        try:
            while True:
                big.receive()
        except (Failure, OSError):
            pass
        big.close()
        # Listening on loopback only.
        listening = open("/proc/net/tcp").read().splitlines()[1:]
        mine = [l.split() for l in listening if l.split()[1].endswith(f":{port:04X}")
                and l.split()[3] == "0A"]
        check(mine and all(m[1].startswith("0100007F:") for m in mine),
              f"not listening on 127.0.0.1 alone: {mine}")
        address = outside_address()
        if address:
            try:
                socket.create_connection((address, port), timeout=2).close()
                raise Failure(f"reachable at {address}:{port}")
            except OSError:
                pass
        # After all that the page still works.
        open_page(driver, sim.url)
        wait_for("the page's first frames", lambda: page_ready(driver))
        check(sim.process.poll() is None, "the simulator stopped")
    finally:
        sim.stop()


class LineClock:
    """Reads the bridge's sensory lines from its port as they come, noting when each came."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.times = []
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        pending = b""
        while self.running:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                return
            now = time.monotonic()
            pending += data
            while b"\r" in pending:
                line, _, pending = pending.partition(b"\r")
                if len(line.strip()) > 20:
                    self.times.append(now)

    def intervals(self, start, end):
        """Intervals in ms between the lines that came from `start` to `end` (monotonic s)."""
        times = [t for t in self.times if start <= t <= end]
        return [(b - a) * 1000.0 for a, b in zip(times, times[1:])]

    def close(self):
        self.running = False
        self.thread.join()
        os.close(self.fd)


def summary(intervals):
    ordered = sorted(intervals)
    return {"mean": statistics.fmean(ordered), "p95": ordered[int(0.95 * (len(ordered) - 1))],
            "count": len(ordered)}


def case_frozen_viewer(args, driver):
    sim = Sim([f"{args.bin}/quibbit-sim", "--view", "--quiet"])
    try:
        pts = wait_for("the port line", lambda: sim.find(r"robot 0: (/dev/pts/\d+)")).group(1)
        lines = LineClock(pts)
        try:
            t0 = time.monotonic()
            time.sleep(3.5)
            # A viewer that never reads, with a small window, so that the server's writes to it
            # stall within moments.
            frozen = socket.socket()
            frozen.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            frozen.connect(("127.0.0.1", sim.port))
            key = base64.b64encode(os.urandom(16)).decode()
            frozen.sendall((f"GET /live HTTP/1.1\r\nHost: 127.0.0.1:{sim.port}\r\n"
                            "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                            f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                            f"Origin: http://127.0.0.1:{sim.port}\r\n\r\n").encode())
            t1 = time.monotonic()
            time.sleep(5.0)
            t2 = time.monotonic()
            # Another page still sees the world go on.
            open_page(driver, sim.url)
            wait_for("the page's first frames", lambda: page_ready(driver))
            shown = driver.execute_script("return window.quibbitView.frame.t")
            wait_for("time to go on", lambda: driver.execute_script(
                "return window.quibbitView.frame.t") > shown + 0.5, limit=5)
            frozen.close()
        finally:
            lines.close()
        before = summary(lines.intervals(t0 + 0.5, t1))
        during = summary(lines.intervals(t1 + 2.0, t2))
        print(f"sensory interval (ms) without a viewer: {before}, with a frozen one: {during}")
        check(before["count"] > 50 and during["count"] > 50, "too few sensory lines")
        check(abs(during["mean"] - before["mean"]) < 0.1 * before["mean"] + 1.0,
              f"the mean interval moved: {before} -> {during}")
        check(during["p95"] < before["p95"] * 2.0 + 10.0,
              f"the intervals spread: {before} -> {during}")
    finally:
        sim.stop()


def case_wine(args, driver):
    env = dict(os.environ)
    sim = Sim([args.wine, f"{args.bin}/quibbit-sim.exe", "--view", "--log", "--",
               f"{args.bin}/run-example.exe", "move_on_board"], env=env)
    try:
        open_page(driver, sim.url)
        wait_for("the page's first frames", lambda: page_ready(driver), limit=30)
        seen = set()
        while sim.process.poll() is None:
            pose = robot_pose(driver, 0)
            if pose:
                seen.add((round(pose[0]), round(pose[1])))
            time.sleep(0.05)
        check(sim.process.returncode == 0, f"the simulator ended with {sim.process.returncode}")
        check(len(seen) >= 5, f"the drawn robot hardly moved: {sorted(seen)}")
        wait_for("the page to show the end", lambda: page_state(driver) == "ended", limit=5)
        drawn = robot_pose(driver, 0)
        final = final_position(sim, 0)
        distance = ((drawn[0] - final[0]) ** 2 + (drawn[1] - final[1]) ** 2) ** 0.5
        check(distance <= 5.0, f"drawn at {drawn}, the simulator ended at {final}")
    finally:
        sim.stop()


CASES = {
    "move_on_board": case_move_on_board,
    "challenge": case_challenge,
    "multiple": case_multiple,
    "leds": case_leds,
    "hand_detector": case_hand_detector,
    "security": case_security,
    "frozen_viewer": case_frozen_viewer,
    "wine": case_wine,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--bin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--wine")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="vantle-view-chromium-")
    driver = start_browser(profile)
    driver.get("about:blank")
    status = 0
    try:
        CASES[args.case](args, driver)
        print(f"view {args.case}: passed")
    except Failure as failure:
        print(f"view {args.case}: FAILED: {failure}", file=sys.stderr)
        for entry in driver.get_log("browser"):
            print(f"browser: {entry['message']}", file=sys.stderr)
        status = 1
    finally:
        try:
            driver.save_screenshot(os.path.join(args.out, f"view-{args.case}.png"))
        finally:
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
