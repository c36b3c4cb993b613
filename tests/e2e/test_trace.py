"""The wire trace, end to end: tcpflash --trace records a run against
tcpflash-sim, tcpflash-sim --replay plays the recorded board back, and
tcpflash against the replay prints the same transcript, ends with the same
exit status and names the same failure. Once more with a capture that
tcpdump made of a real run. tshark with the dissector (wireshark/
tcpflash.lua) reads every trace: the frames it names, read from its JSON
with a strict parser, follow the run's order, and a reply with a wrong CRC
is flagged.

Natively the whole table runs, its cases side by side; under Wine one
traced run, whose file the native tshark reads."""

import concurrent.futures
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import make_image, parse_events, run_tool, start_sim, workdir

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DISSECTOR = os.path.join(SOURCE, "wireshark", "tcpflash.lua")
TSHARK = shutil.which("tshark")
TCPDUMP = shutil.which("tcpdump")
REPLAY_TIMEOUT_S = 150

# The requests of a run, as the dissector names them; repeated names (the
# data frames, the state polls) count once.
APP = ["mode query", "application version request", "switch to the update loader"]
LOADER = ["mode query", "loader version request", "flash-data reset", "data", "set offset",
          "start flashing", "state request"]
END = ["reset", "close"]

# The runs recorded and replayed: (name, simulator options, tool options,
# image size, the requests in order, replies that must be among the frames).
CASES = [
    ("whole update from application mode", ["--mode", "1"], [], 20 * 750 + 7,
     APP + LOADER + END, ["mode reply: 1 (application)", "mode reply: 2 (update loader)",
                          "application version reply: SIM01", "state reply: ready"]),
    ("refused step", ["--mode", "2", "--refuse", "reset"], [], 3000,
     LOADER + END, ["reset reply (status 0x01)"]),
    ("silent at a state poll", ["--mode", "2", "--silent-at", "state"], [], 3000,
     LOADER, []),
    ("reset mid-image", ["--mode", "2", "--reset-at", "data:5"], [], 16 * 1024 * 1024,
     LOADER[:4], []),
    ("no loader after the switch", ["--mode", "1", "--no-loader"], [], 3000,
     APP, ["acknowledgement (accepted)"]),
    ("board not back under --verify", ["--mode", "2", "--until-boot", "--no-boot"],
     ["--verify", "--boot-timeout", "2"], 3000, LOADER + END, ["state reply: ready"]),
    # The boot check's attempts one second apart: refused at about 1 s and
    # 2 s, taken at 3 s; the replay refuses as long.
    ("board back after a restart under --verify",
     ["--mode", "2", "--until-boot", "--reboot-ms", "2500"], ["--verify", "--boot-timeout", "20"],
     3000, LOADER + END + ["mode query", "application version request"],
     ["application version reply: SIM01"]),
]


def same_port(out, port):
    """The transcript with the board's port, the one thing a replay changes."""
    return out.replace(b"port %d\r\n" % port, b"port P\r\n")


def no_constant(name):
    raise ValueError("not JSON: %s" % name)


def tshark_frames(path, port):
    """The frames the dissector names in the capture at path, the board on
    port: [(to_board, name)] in order, and whether every CRC was right."""
    proc = subprocess.run(
        [TSHARK, "-r", path, "-X", "lua_script:" + DISSECTOR, "-d", "tcp.port==%d,tcpflash" % port,
         "-T", "json", "-e", "tcpflash.direction", "-e", "tcpflash.name", "-e", "tcpflash.crc_ok"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("tshark failed: %s" % proc.stderr.decode("latin-1"))
    packets = json.loads(proc.stdout.decode("utf-8", errors="strict"), parse_constant=no_constant)
    frames, crc_ok = [], []
    for packet in packets:
        layers = packet["_source"]["layers"]
        for name in layers.get("tcpflash.name", []):
            frames.append((layers["tcpflash.direction"][0] == "tool to board", name))
        crc_ok += layers.get("tcpflash.crc_ok", [])
    return frames, crc_ok


def requests_in_order(frames):
    """The tool's requests, data frames and repeats counted once."""
    names = []
    for to_board, name in frames:
        if not to_board:
            continue
        name = "data" if name.startswith("data:") else name
        if not names or names[-1] != name:
            names.append(name)
    return names


class Run:
    """One tool run: transcript, exit status, failure name, the board's port."""

    def __init__(self, out, status, events, port):
        self.out, self.status, self.port = out, status, port
        results = [e for e in events if e["event"] == "result"]
        self.failure = results[-1]["failure"] if results else "no result event"


def traced_run(path, sim_args, tool_args, trace):
    """tcpflash with --trace against a fresh tcpflash-sim, in path."""
    events = os.path.join(path, "events-%s.jsonl" % os.path.basename(trace))
    with start_sim(["--quiet"] + sim_args, timeout_s=REPLAY_TIMEOUT_S) as sim:
        out, status = run_tool(tool_args + ["--trace", trace, "--events", events, "127.0.0.1",
                                            sim.port], cwd=path, timeout=REPLAY_TIMEOUT_S)
    return Run(out, status, harness.read_events(events), sim.port)


def replayed_run(path, capture, tool_args, extra=()):
    """tcpflash against tcpflash-sim --replay capture: (run, replay's exit
    status, replay's log)."""
    events = os.path.join(path, "events-replay.jsonl")
    with start_sim(["--replay", capture] + list(extra), timeout_s=REPLAY_TIMEOUT_S) as sim:
        out, status = run_tool(tool_args + ["--events", events, "127.0.0.1", sim.port], cwd=path,
                               timeout=REPLAY_TIMEOUT_S)
        _, replay_status = sim.wait(timeout=REPLAY_TIMEOUT_S)
        log = sim.log()
    return Run(out, status, harness.read_events(events), sim.port), replay_status, log


class TraceAndReplayTest(unittest.TestCase):
    def setUp(self):
        if harness.on_windows():
            self.skipTest("the table runs natively; under Wine one traced run")
        if not harness.sim_available():
            self.skipTest("tcpflash-sim not built")

    def record_and_replay(self, case):
        name, sim_args, tool_args, size, _, _ = case
        with workdir(make_image(size) if size < 100000 else harness.big_image(size)) as path:
            trace = os.path.join(path, "run.pcapng")
            recorded = traced_run(path, sim_args, tool_args, trace)
            replayed, replay_status, log = replayed_run(path, trace, tool_args)
            keep = os.path.join(self.traces, re.sub(r"\W+", "-", name) + ".pcapng")
            shutil.copy(trace, keep)
        return recorded, replayed, replay_status, log, keep

    def test_each_run_replays_to_the_same_end(self):
        self.traces = tempfile.mkdtemp(prefix="tcpflash-traces-")
        self.addCleanup(shutil.rmtree, self.traces)
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(CASES)) as pool:
            results = list(pool.map(self.record_and_replay, CASES))
        for case, (recorded, replayed, replay_status, log, trace) in zip(CASES, results):
            name, _, _, _, requests, replies = case
            with self.subTest(case=name):
                self.assertEqual(same_port(replayed.out, replayed.port),
                                 same_port(recorded.out, recorded.port))
                self.assertEqual(replayed.status, recorded.status)
                self.assertEqual(replayed.failure, recorded.failure)
                self.assertEqual(replay_status, 0, log)
                self.assertNotIn("replay differs", log)
                if TSHARK:
                    frames, crc_ok = tshark_frames(trace, recorded.port)
                    self.assertEqual(requests_in_order(frames), requests)
                    names = [n for to_board, n in frames if not to_board]
                    for reply in replies:
                        self.assertIn(reply, names)
                    self.assertTrue(crc_ok and all(v in ("1", True) for v in crc_ok), crc_ok)
        # The failures the table promises, so that a case that stopped
        # failing is seen.
        failures = {case[0]: r[0].failure for case, r in zip(CASES, results)}
        self.assertEqual(failures, {
            "whole update from application mode": None,
            "refused step": None,
            "silent at a state poll": "no-state",
            "reset mid-image": "write",
            "no loader after the switch": "loader-unreachable",
            "board not back under --verify": "boot",
            "board back after a restart under --verify": None,
        })

    def test_a_request_other_than_the_recorded_one_is_told(self):
        # Recorded with an image of six frames, replayed to a tool with one
        # of eight: where the recorded board got the offset, the tool sends
        # data. The replay answers by position, tells each difference and
        # ends with status 1.
        with workdir(make_image(6 * 750)) as path:
            trace = os.path.join(path, "run.pcapng")
            recorded = traced_run(path, ["--mode", "2"], [], trace)
            with open(os.path.join(path, harness.IMAGE_NAME), "wb") as f:
                f.write(make_image(8 * 750))
            _, status, log = replayed_run(path, trace, [], ["--replay-speed", "4"])
        self.assertEqual(recorded.status, 0)
        self.assertEqual(status, 1, log)
        # The positions depend on how the image is cut into frames; the
        # commands do not.
        for recorded_name, got in (("set-offset", "data"), ("state", "set-offset")):
            self.assertRegex(log, r"sim: replay differs at connection 1, request \d+: recorded "
                             + recorded_name + ", got " + got + "\n")

    def test_a_capture_without_connections_is_refused(self):
        with workdir(None) as path:
            empty = os.path.join(path, "empty.pcapng")
            with open(empty, "wb") as f:
                f.write(b"\x0a\x0d\x0d\x0a\x1c\x00\x00\x00\x4d\x3c\x2b\x1a\x01\x00\x00\x00"
                        b"\xff\xff\xff\xff\xff\xff\xff\xff\x1c\x00\x00\x00")
            proc = subprocess.run(harness._command(harness._config.sim, ["--replay", empty]),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, b"", "no port: nothing to replay")
        self.assertIn(b"no connection", proc.stderr)

    @unittest.skipUnless(TSHARK, "no tshark")
    def test_a_reply_with_a_wrong_crc_is_flagged(self):
        # A board whose mode reply carries a wrong CRC: the tool takes it
        # (it checks no reply's CRC), the dissector flags it.
        status_reply = bytearray(harness.app_reply(1, b"\x2d\x04\x4e\x53\x02\x01"))
        status_reply[-1] = 0x00 if status_reply[-1] != 0x00 else 0x01
        ack = harness.app_reply(1, [0x18, 0x00])

        def frame(content):
            raw = bytearray([0xFE])
            for b in content:
                raw += bytes([0xFD, b - 0xFD]) if b >= 0xFD else bytes([b])
            return bytes(raw + b"\xff")

        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]

        def board():
            conn, _ = server.accept()
            with conn:
                conn.settimeout(30)
                conn.recv(64)
                conn.sendall(frame(ack) + frame(bytes(status_reply)))
                time.sleep(0.5)

        t = threading.Thread(target=board, daemon=True)
        t.start()
        with workdir(make_image(100)) as path:
            trace = os.path.join(path, "crc.pcapng")
            run_tool(["--info", "--trace", trace, "127.0.0.1", port], cwd=path)
            frames, crc_ok = tshark_frames(trace, port)
        t.join(30)
        server.close()
        self.assertIn((False, "mode reply: 1 (application) [wrong CRC]"), frames)
        self.assertIn((False, "acknowledgement (accepted)"), frames)
        # The two requests (mode, version) and the acknowledgement are right.
        self.assertEqual(sorted(crc_ok), ["0", "1", "1", "1"])

    @unittest.skipUnless(TCPDUMP, "no tcpdump")
    def test_a_tcpdump_capture_of_a_real_run_replays(self):
        with workdir(make_image(8 * 750 + 3)) as path:
            capture = os.path.join(path, "lo.pcap")
            with start_sim(["--quiet", "--mode", "2"], timeout_s=REPLAY_TIMEOUT_S) as sim:
                # Loopback only, this one port only, written packet by packet.
                dump = subprocess.Popen(
                    [TCPDUMP, "-i", "lo", "-U", "-n", "-w", capture, "tcp", "port", str(sim.port)],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                try:
                    if not self.wait_listening(dump):
                        self.skipTest("tcpdump cannot capture here")
                    events = os.path.join(path, "events.jsonl")
                    out, status = run_tool(["--events", events, "127.0.0.1", sim.port], cwd=path)
                    recorded = Run(out, status, harness.read_events(events), sim.port)
                    time.sleep(0.5)  # the last packets reach the file
                finally:
                    dump.send_signal(signal.SIGINT)
                    try:
                        dump.wait(timeout=20)
                    except subprocess.TimeoutExpired:
                        dump.kill()
                        dump.wait()
                    dump.stderr.close()
            replayed, replay_status, log = replayed_run(path, capture, [])
        self.assertEqual(recorded.status, 0)
        self.assertEqual(same_port(replayed.out, replayed.port),
                         same_port(recorded.out, recorded.port))
        self.assertEqual((replayed.status, replayed.failure), (recorded.status, recorded.failure))
        self.assertEqual(replay_status, 0, log)

    @staticmethod
    def wait_listening(dump):
        """True once tcpdump says it listens; False when it ended first."""
        line = dump.stderr.readline()
        while line:
            if b"listening on" in line:
                # The rest of its chatter must not fill the pipe.
                threading.Thread(target=dump.stderr.read, daemon=True).start()
                return True
            line = dump.stderr.readline()
        return False


class TraceFailureTest(unittest.TestCase):
    """A trace that cannot be written is told once on standard error; the
    run, its transcript and its exit status stay what they are without it."""

    def run_against_sim(self, path, args):
        with start_sim(["--quiet", "--mode", "2"]) as sim:
            proc = subprocess.run(harness.tool_command(args + ["127.0.0.1", sim.port]), cwd=path,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=harness.RUN_TIMEOUT_S)
        return same_port(proc.stdout, sim.port), harness.exit_status(proc.returncode), proc.stderr

    def test_unwritable_traces(self):
        if harness.on_windows():
            self.skipTest("natively")
        if not harness.sim_available():
            self.skipTest("tcpflash-sim not built")
        cases = [("missing folder", "no/such/folder/run.pcapng", "No such file or directory")]
        if os.path.exists("/dev/full"):
            cases.append(("full disk", "/dev/full", "No space left on device"))
        with workdir(make_image(3 * 750)) as path:
            # Nobody reads it: the run must not wait for a reader.
            os.mkfifo(os.path.join(path, "fifo.pcapng"))
            cases.append(("FIFO without a reader", "fifo.pcapng", "a FIFO that no process reads"))
            with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases) + 1) as pool:
                plain = pool.submit(self.run_against_sim, path, [])
                runs = [pool.submit(self.run_against_sim, path, ["--trace", trace])
                        for _, trace, _ in cases]
                plain_out, plain_status, plain_err = plain.result()
                self.assertEqual((plain_status, plain_err), (0, b""))
                for (name, trace, reason), run in zip(cases, runs):
                    with self.subTest(case=name):
                        out, status, err = run.result()
                        self.assertEqual((out, status), (plain_out, plain_status))
                        self.assertEqual(err.decode("latin-1"),
                                         "tcpflash: writing the trace to %s failed (%s)\n"
                                         % (trace, reason))
            # The image itself is never overwritten.
            out, status = run_tool(["--trace", harness.IMAGE_NAME, "127.0.0.1", "1"], cwd=path)
            self.assertEqual((out, status), (b"", 1))
            with open(os.path.join(path, harness.IMAGE_NAME), "rb") as f:
                self.assertEqual(f.read(), make_image(3 * 750))


class ManyTracesTest(unittest.TestCase):
    def test_tcpflash_many_keeps_one_trace_per_board(self):
        if harness.on_windows():
            self.skipTest("the Windows build runs one traced run")
        if not (harness.sim_available() and harness.many_available()):
            self.skipTest("tcpflash-sim or tcpflash-many not built")
        with workdir(make_image(4 * 750)) as path:
            with start_sim(["--mode", "2", "--quiet"]) as one, \
                    start_sim(["--mode", "2", "--quiet"]) as two:
                _, err, status = harness.run_many(
                    ["--trace", "traces", "--log-dir", "logs", "127.0.0.1:%d" % one.port,
                     "127.0.0.1:%d" % two.port], cwd=path)
            self.assertEqual(status, 0, err)
            with open(os.path.join(path, "logs", "report.json"), "rb") as f:
                report = json.loads(f.read().decode("utf-8"), parse_constant=no_constant)
            traces = {b["port"]: b["trace"] for b in report["boards"]}
            self.assertEqual(traces, {p: "traces/127.0.0.1_%d.pcapng" % p
                                      for p in (one.port, two.port)})
            for port, trace in traces.items():
                with open(os.path.join(path, trace), "rb") as f:
                    self.assertEqual(f.read(4), b"\x0a\x0d\x0d\x0a")
                if TSHARK:
                    frames, _ = tshark_frames(os.path.join(path, trace), port)
                    self.assertEqual(requests_in_order(frames), LOADER + END)


class TracedRunTest(unittest.TestCase):
    """Runs in both builds: under Wine the Windows tcpflash writes the trace
    and the native tshark reads it."""

    def test_a_traced_run_reads_in_tshark(self):
        if not harness.sim_available():
            self.skipTest("tcpflash-sim not built")
        with workdir(make_image(5 * 750)) as path:
            trace = os.path.join(path, "run.pcapng")
            run = traced_run(path, ["--mode", "2"], [], trace)
            self.assertEqual((run.status, run.failure), (0, None))
            with open(trace, "rb") as f:
                head = f.read(4)
            self.assertEqual(head, b"\x0a\x0d\x0d\x0a", "a pcapng section comes first")
            if not TSHARK:
                self.skipTest("no tshark")
            frames, crc_ok = tshark_frames(trace, run.port)
        self.assertEqual(requests_in_order(frames), LOADER + END)
        self.assertTrue(crc_ok and all(v in ("1", True) for v in crc_ok))


if __name__ == "__main__":
    harness.main()
