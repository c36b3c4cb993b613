"""A run's end recorded, however it ends: signals during a run (SIGINT,
SIGTERM, SIGHUP) end it at once as "interrupted" with its result event, a
second signal ends the process, an ignored SIGHUP stays ignored; an event
stream that cannot be written is told at once and changes nothing else; a
FIFO that nobody reads is refused. The events are read by a strict JSON
parser. Under Wine a SIGINT reaches the program as Ctrl-C; the other cases
run natively."""

import concurrent.futures
import contextlib
import os
import signal
import subprocess
import threading
import time
import unittest

import harness
from harness import check_events, make_image, parse_events, read_events, start_sim, workdir

# The simulators outlive every run here.
SIM_TIMEOUT_S = 120


def end_bound():
    """Seconds from a signal to the end of the process. The waits look at
    the flag every 50 ms and a run then ends in milliseconds: this absorbs a
    loaded machine, and Wine, yet is shorter than what is left of the pause
    after the switch or of a connection attempt when the signal comes."""
    return 8 if harness.on_windows() else 3


def console_lines(out):
    """The console text as lines, without their line ends (natively or as
    a Windows console's text mode delivers them)."""
    return [line.rstrip(b"\r") for line in out.split(b"\n")]


class RunningTool:
    """The tool started with args in cwd, its output collected as it comes."""

    def __init__(self, args, cwd, stdin=subprocess.DEVNULL, **popen_args):
        self.proc = subprocess.Popen(harness.tool_command(args), cwd=cwd, stdin=stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen_args)
        self.out = bytearray()
        self.err = bytearray()
        self._readers = [threading.Thread(target=self._read, args=(s, b), daemon=True)
                         for s, b in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for r in self._readers:
            r.start()

    @staticmethod
    def _read(stream, into):
        for chunk in iter(lambda: stream.read1(4096), b""):
            into.extend(chunk)

    def wait(self, timeout):
        """Waits for the end; returns the exit status (0..255, or the
        negative signal number), or None when it did not end in time."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        for r in self._readers:
            r.join(timeout=5)
        return self.proc.returncode if self.proc.returncode < 0 else \
            harness.exit_status(self.proc.returncode)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for r in self._readers:
            r.join(timeout=5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream is not None:
                stream.close()


def wait_until(test, what, holds, timeout=harness.RUN_TIMEOUT_S):
    deadline = time.monotonic() + timeout
    while not holds():
        test.assertLess(time.monotonic(), deadline, "waited in vain for " + what)
        time.sleep(0.05)


def events_so_far(path):
    """The complete event lines written to path so far."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    return parse_events(data[:data.rfind(b"\n") + 1])


def phase_began(name):
    return lambda events: any(e.get("phase") == name for e in events)


# Each run: the signal, what keeps the run waiting (simulator and tool
# options), the event after which the signal goes out, and how long after it.
SIGNAL_CASES = [
    # A reply that never comes (the state poll's, then the next poll's).
    ("SIGINT", "reply", ["--mode", "2", "--stall-at", "state"], [],
     phase_began("flashing"), 1.0),
    # The state polls of a board that stays busy, Sleep between them.
    ("SIGINT", "busy", ["--mode", "2", "--busy-forever"], [], phase_began("flashing"), 1.2),
    # The 4 s pause after the switch to the update loader.
    ("SIGTERM", "switch", ["--mode", "1"], [], phase_began("switching"), 0.5),
    # The reconnect attempts to a loader that never takes the connection.
    ("SIGHUP", "reconnect", ["--mode", "1", "--blackhole-after-switch"], [],
     phase_began("switching"), 5.5),
    # The boot check's pauses and connection attempts.
    ("SIGTERM", "boot", ["--mode", "2", "--no-boot"], ["--verify", "--boot-timeout", "90"],
     phase_began("verifying"), 1.5),
    # A send that waits on a board that takes nothing more.
    ("SIGHUP", "send", ["--mode", "2", "--stall-at", "data:2"], [], phase_began("sending"), 2.0),
    # A first connection that is never answered.
    ("SIGINT", "connect", ["--blackhole"], [], lambda events: bool(events), 1.0),
]

# Bytes enough to fill the socket buffers of a loopback connection.
BIG_IMAGE_SIZE = 24 << 20


class InterruptTest(unittest.TestCase):
    def interrupted_run(self, case):
        """Runs one SIGNAL_CASES row and checks its end; returns the seconds
        from the signal to the end of the process."""
        name, wait, sim_args, tool_args, ready, delay = case
        image = harness.big_image(BIG_IMAGE_SIZE) if wait == "send" else make_image(3000)
        with contextlib.ExitStack() as stack:
            path = stack.enter_context(workdir(image))
            sim = stack.enter_context(start_sim(["--quiet"] + sim_args, timeout_s=SIM_TIMEOUT_S))
            events_path = os.path.join(path, "events.jsonl")
            tool = RunningTool(tool_args + ["--events", events_path, "127.0.0.1", sim.port], path)
            stack.callback(tool.stop)
            wait_until(self, "the %s wait" % wait, lambda: ready(events_so_far(events_path)))
            time.sleep(delay)
            self.assertIsNone(tool.proc.poll(), "the run ended before the signal: %r" % tool.out)
            tool.proc.send_signal(getattr(signal, name))
            sent = time.monotonic()
            status = tool.wait(timeout=harness.RUN_TIMEOUT_S)
            took = time.monotonic() - sent
            self.assertEqual(status, 255, (tool.out, tool.err))
            lines = console_lines(bytes(tool.out))
            # The interrupt's line stands on its own, last.
            self.assertEqual([l for l in lines if l][-1:], [b"Interrupted"], tool.out)
            self.assertEqual(lines.count(b"Interrupted"), 1)
            events = read_events(events_path)
            result = check_events(self, events, status)
            self.assertEqual((result["status"], result["flashed"], result["failure"]),
                             (-1, False, "interrupted"))
            self.assertEqual(bytes(tool.err), b"")
        return took

    def run_cases(self, cases):
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            futures = [(case, pool.submit(self.interrupted_run, case)) for case in cases]
            for case, future in futures:
                with self.subTest(signal=case[0], wait=case[1]):
                    took = future.result()
                    self.assertLess(took, end_bound(), "%.1f s from the signal to the end" % took)

    def test_a_signal_during_any_wait_ends_the_run_as_interrupted(self):
        if harness.on_windows():
            # Wine hands a SIGINT to the program as Ctrl-C; SIGTERM and
            # SIGHUP it handles itself.
            self.run_cases([c for c in SIGNAL_CASES if c[0] == "SIGINT"])
        else:
            self.run_cases(SIGNAL_CASES)

    def test_an_interrupt_at_the_address_prompt(self):
        # The prompt's read ends with the signal: no "end of input" claimed.
        native_only("signals are sent natively")
        with workdir() as path:
            events_path = os.path.join(path, "events.jsonl")
            tool = RunningTool(["--events", events_path], path, stdin=subprocess.PIPE)
            try:
                wait_until(self, "the prompt", lambda: harness.PROMPT.encode() in tool.out)
                tool.proc.send_signal(signal.SIGINT)
                status = tool.wait(timeout=end_bound())
            finally:
                tool.proc.stdin.close()
                tool.stop()
            self.assertEqual(status, 255)
            self.assertNotIn(b"end of input", tool.out)
            self.assertEqual([l for l in console_lines(bytes(tool.out)) if l][-1], b"Interrupted")
            result = check_events(self, read_events(events_path), status)
            self.assertEqual(result["failure"], "interrupted")

    def test_a_second_signal_ends_the_process_at_once(self):
        # An event stream whose reader reads nothing holds the run in a
        # write: the first signal ends that write and the run, whose result
        # event then waits in its own write; the second ends the process.
        native_only("signals are sent natively")
        with contextlib.ExitStack() as stack:
            path = stack.enter_context(workdir())
            fifo = os.path.join(path, "events.fifo")
            os.mkfifo(fifo)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            stack.callback(os.close, reader)
            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            stack.callback(os.close, writer)
            with contextlib.suppress(BlockingIOError):
                while True:
                    os.write(writer, b"x" * 4096)
            port = stack.enter_context(harness.refusing_port())
            tool = RunningTool(["--events", fifo, "127.0.0.1", port], path)
            stack.callback(tool.stop)
            time.sleep(1)
            tool.proc.send_signal(signal.SIGINT)
            wait_until(self, "the interrupt", lambda: b"Interrupted" in tool.out)
            time.sleep(0.5)
            self.assertIsNone(tool.proc.poll(), "the result event found room")
            tool.proc.send_signal(signal.SIGTERM)
            self.assertEqual(tool.wait(timeout=end_bound()), -signal.SIGTERM)

    def test_a_hangup_ignored_at_the_start_stays_ignored(self):
        # nohup tcpflash ...: a closed terminal does not end the run.
        native_only("signals are sent natively")
        with contextlib.ExitStack() as stack:
            path = stack.enter_context(workdir())
            sim = stack.enter_context(start_sim(["--mode", "2", "--busy-forever"],
                                                timeout_s=SIM_TIMEOUT_S))
            events_path = os.path.join(path, "events.jsonl")
            tool = RunningTool(
                ["--events", events_path, "127.0.0.1", sim.port], path,
                preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
            stack.callback(tool.stop)
            wait_until(self, "the flash", lambda: phase_began("flashing")(
                events_so_far(events_path)))
            tool.proc.send_signal(signal.SIGHUP)
            time.sleep(1.5)
            self.assertIsNone(tool.proc.poll(), "a hang-up ended the run")
            self.assertNotIn(b"Interrupted", tool.out)
            # The other signals are still caught.
            tool.proc.send_signal(signal.SIGINT)
            status = tool.wait(timeout=end_bound())
            self.assertEqual(status, 255)
            result = check_events(self, read_events(events_path), status)
            self.assertEqual(result["failure"], "interrupted")


class EventsFileTest(unittest.TestCase):
    def test_a_full_disk_is_told_at_once_and_changes_nothing_else(self):
        # Under Wine too: /dev/full is the Linux device behind Z:\dev\full.
        message = harness.console_text(
            b"tcpflash: writing the events to /dev/full failed (No space left on device)\n")
        # The same run with a working event stream gives the same console
        # text and exit status.
        for sim_args, status in (([], 0), (["--refuse", "loader-query"], 255)):
            with self.subTest(sim=sim_args):
                runs = {}
                for events in ("/dev/full", "events.jsonl"):
                    with workdir(make_image(5000)) as path, \
                            start_sim(["--mode", "2", "--quiet"] + sim_args) as sim:
                        tool = RunningTool(["--events", events, "127.0.0.1", sim.port], path)
                        try:
                            runs[events] = (tool.wait(harness.RUN_TIMEOUT_S),
                                            bytes(tool.out).replace(b"%d" % sim.port, b"P"),
                                            bytes(tool.err))
                        finally:
                            tool.stop()
                self.assertEqual(runs["/dev/full"][0], status)
                self.assertEqual(runs["/dev/full"][:2], runs["events.jsonl"][:2])
                self.assertEqual(runs["/dev/full"][2], message)
                self.assertEqual(runs["events.jsonl"][2], b"")
        # At once: while the run still waits on its board.
        with contextlib.ExitStack() as stack:
            path = stack.enter_context(workdir())
            sim = stack.enter_context(start_sim(["--mode", "2", "--busy-forever"],
                                                timeout_s=SIM_TIMEOUT_S))
            tool = RunningTool(["--events", "/dev/full", "127.0.0.1", sim.port], path)
            stack.callback(tool.stop)
            wait_until(self, "the message", lambda: bytes(tool.err) == message)
            wait_until(self, "the flash", lambda: b"Device State: busy" in tool.out)
            self.assertIsNone(tool.proc.poll())
            tool.proc.send_signal(signal.SIGINT)
            self.assertEqual(tool.wait(timeout=end_bound()), 255)
            self.assertEqual(bytes(tool.err), message, "told once")

    def test_a_fifo_nobody_reads_is_refused_at_once(self):
        native_only("FIFOs are POSIX")
        with workdir() as path, harness.refusing_port() as port:
            fifo = os.path.join(path, "events.fifo")
            os.mkfifo(fifo)
            proc = subprocess.run(harness.tool_command(["--events", fifo, "127.0.0.1", port]),
                                  cwd=path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=end_bound())
            self.assertEqual(proc.returncode, 1)
            self.assertEqual(proc.stdout, b"", "refused before anything else")
            self.assertEqual(proc.stderr, b"tcpflash: cannot write the events to %s "
                             b"(a FIFO that no process reads)\n" % fifo.encode())

    def test_a_fifo_with_a_reader_gets_the_whole_stream(self):
        native_only("FIFOs are POSIX")
        with workdir(make_image(300 * 750)) as path, start_sim(["--mode", "2", "--quiet"]) as sim:
            fifo = os.path.join(path, "events.fifo")
            os.mkfifo(fifo)
            got = bytearray()

            def read_all():
                # Opened without waiting for the writer; read until it closes.
                fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                try:
                    while True:
                        try:
                            chunk = os.read(fd, 65536)
                        except BlockingIOError:
                            time.sleep(0.01)
                            continue
                        if not chunk and got:
                            return
                        if not chunk:
                            time.sleep(0.01)
                            continue
                        got.extend(chunk)
                finally:
                    os.close(fd)

            reader = threading.Thread(target=read_all, daemon=True)
            reader.start()
            time.sleep(0.2)
            out, status = harness.run_tool(["--events", fifo, "127.0.0.1", sim.port], cwd=path)
            reader.join(timeout=30)
            self.assertEqual(status, 0, out)
            result = check_events(self, parse_events(bytes(got)), status)
            self.assertTrue(result["flashed"])


class ShownTextTest(unittest.TestCase):
    def test_invisible_bytes_of_the_input_are_shown(self):
        native_only("Windows hands the arguments over in its own code page")
        with workdir() as path, harness.refusing_port() as port:
            cases = [
                # A byte-order mark before the address.
                (["\ufeff127.0.0.1", port], b"",
                 b"tcpflash: \"\\xEF\\xBB\\xBF127.0.0.1\" is no IPv4 address (four numbers 0-255 "
                 b"without leading zeros)\n"),
                (["127.0.0.1", "66\v66"], b"Invalid port 66\\x0B66: a port is 1 to 65535\n", b""),
                (["--image", "fw\t.bin", "127.0.0.1", port], b"Cannot open fw\\x09.bin\n", b""),
                (["--progress", "\xe4n", "127.0.0.1", port], b"",
                 b"tcpflash: --progress takes auto, on or off, not \\xC3\\xA4n\n"),
                (["--\x7f", "127.0.0.1", port], b"", b"tcpflash: unknown option --\\x7F\n"),
            ]
            for args, out_line, err_start in cases:
                with self.subTest(args=args):
                    proc = subprocess.run(
                        self.command(args), cwd=path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, timeout=harness.RUN_TIMEOUT_S)
                    out = proc.stdout.replace(b"\r\n", b"\n")
                    self.assertEqual(harness.exit_status(proc.returncode), 1)
                    if out_line:
                        self.assertTrue(out.endswith(out_line), out)
                    self.assertTrue(proc.stderr.replace(b"\r\n", b"\n").startswith(err_start),
                                    proc.stderr)

    @staticmethod
    def command(args):
        if not args[0].startswith("\ufeff"):
            return harness.tool_command(args)
        # A byte-order mark before a loopback address makes no address at
        # all, which the harness's check of the target cannot tell.
        cmd = harness.tool_command(["127.0.0.1", args[1]])
        cmd[-2] = args[0]
        return cmd


def native_only(why):
    """Skips the calling test in the Windows build."""
    if harness.on_windows():
        raise unittest.SkipTest(why)


if __name__ == "__main__":
    harness.main()
