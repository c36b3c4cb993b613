"""The image on its way to the board, end to end: the real tcpflash (and
tcpflash-many) against tcpflash-sim boards that take the data slowly behind
a small window, as small boards do.

- A board on a slow link is flashed: every bound that waits on its answers
  counts from when it has taken the image, not from when the tool handed the
  image to its connection.
- The progress shows what the board has taken: tcpflash's progress line and
  tcpflash-many's live line on a terminal, and "flashing" only once the
  image has reached the board.
- An image changed through a shared memory mapping while it is sent, which
  leaves the file's stamps alone, is caught by its hash (also under Wine: the
  test, a native Python, writes through the mapping the Windows program
  reads)."""

import concurrent.futures
import hashlib
import mmap
import os
import re
import subprocess
import threading
import time
import unittest

import harness
from harness import (big_image, check_events, of_kind, read_events, start_many, start_sim,
                     tool_command, workdir)

MB = 1000 * 1000
MIB = 1024 * 1024


def native_only(why):
    if harness.on_windows():
        raise unittest.SkipTest(why)


class PtyRun:
    """A program started by start(stdout, stderr), both on one pseudo-terminal
    whose bytes a reader collects; watch(pattern, then) calls then() once, as
    soon as pattern first shows on the terminal."""

    def __init__(self, start):
        import pty
        master, slave = pty.openpty()
        self._master = master
        self._lock = threading.Lock()
        self._data = bytearray()
        self._watches = []
        try:
            self.proc = start(slave, slave)
        finally:
            os.close(slave)
        self._reader = threading.Thread(target=self._drain, daemon=True)
        self._reader.start()

    def watch(self, pattern, then):
        with self._lock:
            self._watches.append((re.compile(pattern), then))

    def _drain(self):
        while True:
            try:
                chunk = os.read(self._master, 4096)
            except OSError:  # the terminal's last writer has gone
                return
            if not chunk:
                return
            with self._lock:
                self._data += chunk
                fired = [w for w in self._watches if w[0].search(self._data)]
                for w in fired:
                    self._watches.remove(w)
            for _, then in fired:
                then()

    def wait(self, timeout):
        """(exit status, everything the terminal received)."""
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("%s did not end within %s s" % (self.proc.args[0], timeout))
        finally:
            self._reader.join(30)
            os.close(self._master)
        return harness.exit_status(status), bytes(self._data)


def data_bytes_logged(log):
    """The image bytes the simulator has decoded so far, by its log of every
    data frame ("sim: data:K len N", full frames carry 750 bytes)."""
    frames = re.findall(r"sim: data:(\d+) len (\d+)", log)
    if not frames:
        return 0
    k, length = frames[-1]
    return (int(k) - 1) * 750 + int(length) - 1


SLOW_LINK_IMAGE = big_image(int(3.5 * MB), seed=22)
_slow_link = {}


def setUpModule():
    # The slow link mostly waits: it runs beside the other tests of this
    # script from the start.
    if harness.on_windows() or harness.sanitized() or not harness.sim_available():
        return
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
    _slow_link["run"] = pool.submit(
        harness.flash_into_sim, SLOW_LINK_IMAGE,
        ["--mode", "2", "--quiet", "--link-kbps", "50", "--window", "8192"],
        timeout=400, sim_timeout_s=450, events=True)
    pool.shutdown(wait=False)


class SlowLinkTest(unittest.TestCase):
    """A board that takes 50 kB/s behind an 8 KiB window: the 3.5 MB image
    takes about 70 s, far beyond the 30 s bound without a state reply that
    used to start once the image sat in the tool's socket buffers."""

    IMAGE = SLOW_LINK_IMAGE

    def test_a_good_board_on_a_slow_link_is_flashed(self):
        native_only("a 70 s run; the native build covers the transfer path")
        if harness.sanitized():
            raise unittest.SkipTest("a 70 s wait; every transfer reaches the same code")
        if "run" not in _slow_link:
            raise unittest.SkipTest("tcpflash-sim not built")
        run = _slow_link["run"].result()
        self.assertNotIn(b"Timeout", run.out)
        self.assertEqual(run.status, 0, run.out[-2000:])
        self.assertEqual(run.sim_status, 0)
        self.assertTrue(run.received == self.IMAGE, "the whole image on the board")
        result = check_events(self, run.events, 0)
        self.assertTrue(result["flashed"])
        # acked never goes back, never passes sent, and reaches the whole
        # image before the flash offset goes out.
        progress = of_kind(run.events, "progress")
        acked = [e["acked"] for e in progress]
        self.assertTrue(all(isinstance(a, int) for a in acked), acked)
        self.assertEqual(acked, sorted(acked))
        self.assertTrue(all(e["acked"] <= e["sent"] <= e["total"] for e in progress))
        flashing = next(i for i, e in enumerate(run.events)
                        if e["event"] == "phase" and e["phase"] == "flashing")
        before = [e for e in run.events[:flashing] if e["event"] == "progress"]
        self.assertEqual(before[-1]["acked"], len(self.IMAGE))
        # The board took it over the whole minute, not in a burst at the end.
        halfway = next(e["t"] for e in progress if e["acked"] >= len(self.IMAGE) // 2)
        self.assertGreater(halfway, 15.0)


class ProgressTest(unittest.TestCase):
    """A 3 MiB image to a board that takes 600 kB/s: about 5 s that the
    progress must show as they pass, on a terminal."""

    IMAGE = big_image(3 * MIB, seed=23)

    @classmethod
    def setUpClass(cls):
        native_only("pseudo-terminals are a native test")
        if not harness.many_available():
            raise unittest.SkipTest("tcpflash-many not built")
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            tool = pool.submit(cls._tool_run)
            many = pool.submit(cls._many_run)
            cls.tool, cls.many = tool.result(), many.result()

    @classmethod
    def _tool_run(cls):
        with workdir(cls.IMAGE) as path:
            with start_sim(["--mode", "2", "--link-kbps", "600"], timeout_s=120) as sim:
                cmd = tool_command(["127.0.0.1", sim.port])
                run = PtyRun(lambda out, err: subprocess.Popen(
                    cmd, cwd=path, stdin=subprocess.DEVNULL, stdout=out, stderr=err))
                return run.wait(120)

    @classmethod
    def _many_run(cls):
        with workdir(cls.IMAGE) as path:
            # Every data frame logged: the log tells how much has arrived.
            with start_sim(["--mode", "2", "--link-kbps", "600"], timeout_s=120) as sim:
                seen = {}

                def flashing_shown():
                    seen["arrived"] = data_bytes_logged(sim.log())

                args = ["--image", harness.IMAGE_NAME, "--log-dir", "logs",
                        "127.0.0.1:%d" % sim.port]
                run = PtyRun(lambda out, err: start_many(
                    args, path, stdout=out, stderr=err, env=dict(os.environ, TERM="xterm")))
                run.watch(rb"flashing", flashing_shown)
                status, tty = run.wait(120)
                events = read_events(os.path.join(path, "logs",
                                                  "127.0.0.1_%d.events.jsonl" % sim.port))
                return status, tty, seen.get("arrived"), events

    def test_progress_line_shows_the_share_the_board_took(self):
        status, tty = self.tool
        self.assertEqual(status, 0, tty[-2000:])
        percents = [int(p) for p in re.findall(rb" +(\d+)%  [\d.]+/[\d.]+ MB", tty)]
        self.assertTrue(any(1 <= p <= 99 for p in percents), percents)
        self.assertEqual(percents, sorted(percents))
        # Redrawn as the board takes the image, not once at 0 %.
        self.assertGreaterEqual(len(set(p for p in percents if 1 <= p <= 99)), 5, percents)

    def test_live_line_shows_the_share_and_flashing_only_once_the_board_has_it(self):
        status, tty, arrived, events = self.many
        self.assertEqual(status, 0, tty[-2000:])
        shares = [int(p) for p in re.findall(rb"sending (\d+)%", tty)]
        self.assertTrue(any(1 <= p <= 99 for p in shares), shares)
        self.assertEqual(shares, sorted(shares))
        self.assertIsNotNone(arrived, "flashing never showed")
        self.assertGreaterEqual(arrived, 0.95 * len(self.IMAGE),
                                "flashing showed with %d of %d bytes on the board"
                                % (arrived, len(self.IMAGE)))
        # The events say the same: the phase comes behind a progress event
        # with the whole image taken.
        check_events(self, events, 0)
        phase = next(i for i, e in enumerate(events)
                     if e["event"] == "phase" and e["phase"] == "flashing")
        last = [e for e in events[:phase] if e["event"] == "progress"][-1]
        self.assertEqual((last["sent"], last["acked"]), (len(self.IMAGE), len(self.IMAGE)))


class TornImageTest(unittest.TestCase):
    """An 8 MiB image, one page of it dirtied through a shared mapping before
    the run; while the board stalls mid-image, 10 bytes further on are
    changed through the mapping. The page was dirty already, so neither the
    modification nor the change time moves: only the hash can tell."""

    SIZE = 8 * MIB
    CHANGE_AT = 7 * MIB + 123  # far beyond what the tool has read at the stall
    STALL_MS = 8000

    def flash_changed(self, with_expected_hash):
        image = big_image(self.SIZE, seed=24)
        with workdir(image) as path:
            image_path = os.path.join(path, harness.IMAGE_NAME)
            events_path = os.path.join(path, "events.jsonl")
            with open(image_path, "r+b") as f, \
                    mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_WRITE) as mapping:
                # The page dirtied before the run: the stamps move now, once.
                mapping[self.CHANGE_AT] = mapping[self.CHANGE_AT]
                stamp = os.fstat(f.fileno())
                args = ["--events", events_path]
                if with_expected_hash:
                    args += ["--expect-sha256", hashlib.sha256(image).hexdigest()]
                with start_sim(["--mode", "2", "--quiet", "--stall-at", "data:1000",
                                "--stall-ms", self.STALL_MS], timeout_s=120) as sim:
                    tool = subprocess.Popen(tool_command(args + ["127.0.0.1", sim.port]),
                                            cwd=path, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                    try:
                        deadline = time.monotonic() + harness.RUN_TIMEOUT_S
                        while "sim: stalling" not in sim.log():
                            self.assertIsNone(tool.poll(), "the tool ended before the stall")
                            self.assertLess(time.monotonic(), deadline, "the board never stalled")
                            time.sleep(0.02)
                        mapping[self.CHANGE_AT:self.CHANGE_AT + 10] = bytes(
                            b ^ 0x5A for b in mapping[self.CHANGE_AT:self.CHANGE_AT + 10])
                        self.assertNotIn("stall over", sim.log(),
                                         "changed only after the stall: the test proves nothing")
                        after = os.fstat(f.fileno())
                        out, _ = tool.communicate(timeout=harness.RUN_TIMEOUT_S)
                    finally:
                        if tool.poll() is None:
                            tool.kill()
                            tool.communicate()
                    sim_log = sim.log()
            return (harness.exit_status(tool.returncode), out, read_events(events_path), sim_log,
                    (stamp.st_mtime_ns, stamp.st_ctime_ns, stamp.st_size),
                    (after.st_mtime_ns, after.st_ctime_ns, after.st_size))

    def flash_until_stamps_stay(self, with_expected_hash):
        """flash_changed until a run whose stamps did not move: a write-back
        of the dirty page in between (a sync elsewhere on the machine) would
        make the change move them, and the run prove less. Each run must fail
        as a torn image all the same."""
        for _ in range(3):
            run = self.flash_changed(with_expected_hash)
            self.check_caught(*run[:4])
            if run[4] == run[5]:
                return run
        self.fail("the stamps moved in every run: the case is not the one meant")

    def check_caught(self, status, out, events, sim_log):
        self.assertIn(harness.console_text("Transfering image..Image changed during the "
                                           "transfer\nWrite err\n"), out)
        self.assertEqual(status, 255)
        result = check_events(self, events, 255)
        self.assertEqual(result["failure"], "image-changed")
        self.assertFalse(result["flashed"])
        self.assertNotIn("set-offset", sim_log)
        self.assertNotIn("start-flash", sim_log)

    def test_a_change_through_a_shared_mapping_is_caught_by_the_hash(self):
        cases = {"plain": False, "--expect-sha256": True}
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            runs = {name: pool.submit(self.flash_until_stamps_stay, expected)
                    for name, expected in cases.items()}
            for name, run in runs.items():
                with self.subTest(case=name):
                    run.result()


if __name__ == "__main__":
    harness.main()
