"""tcpflash-many's refusals end to end: every usage error ends with exit
status 2 before anything starts: no board is connected, no log folder or
report is made and the image is left as it was."""

import contextlib
import json
import os
import stat
import subprocess
import time
import unittest

import harness
from harness import run_many, start_many, start_sim

IMAGE_NAME = "fw.bin"
IMAGE = b"\x5a" * 3000


class RefusalTest(unittest.TestCase):
    def test_every_usage_error_starts_nothing(self):
        with contextlib.ExitStack() as stack:
            work = stack.enter_context(harness.workdir(image=None))
            sim = stack.enter_context(start_sim(["--mode", "2", "--quiet"]))
            board = "127.0.0.1:%d" % sim.port
            port = sim.port

            def write(name, data):
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)

            write(IMAGE_NAME, IMAGE)
            write("empty.bin", b"")
            write("tray.txt", b"%s\n" % board.encode())
            write("zeros.txt", b"# tray\n\x00%s\n127.0.0.1:1\n" % board.encode())
            write("big.txt", b"\n" * (1 << 20) + b"%s\n" % board.encode())
            # A byte-order mark begins the file and is no part of its first
            # board: the same board on line 2 is a second listing.
            write("bom.txt", b"\xef\xbb\xbf%s\n%s\n" % (board.encode(), board.encode()))
            write("bom2.txt", b"# tray\n\xef\xbb\xbf%s\n" % board.encode())
            write("esc.txt", b"%s\x1b[2J\n" % board.encode())
            os.mkdir(os.path.join(work, "sub"))
            # A folder where a board's record goes: no file to write into.
            os.makedirs(os.path.join(work, "recs-dir", "127.0.0.1_%d.events.jsonl" % port))
            image_stat = os.stat(os.path.join(work, IMAGE_NAME))

            log = "logs/127.0.0.1_%d" % port
            cases = [
                # The outputs must never overwrite what the run reads.
                (["--report", IMAGE_NAME, board],
                 "the report fw.bin would overwrite the image fw.bin"),
                (["--report", "sub/../fw.bin", board],
                 "the report sub/../fw.bin would overwrite the image fw.bin"),
                (["--report", "fw.bin/r.json", board],
                 "the report fw.bin/r.json lies inside the image fw.bin"),
                (["--log-dir", IMAGE_NAME, board], "the log folder fw.bin is the image fw.bin"),
                (["--log-dir", "fw.bin/logs", board],
                 "the log folder fw.bin/logs lies inside the image fw.bin"),
                (["--log-dir", "logs", "--report", log + ".log", board],
                 "the report %s.log is the record 127.0.0.1_%d.log of board %s in the log "
                 "folder" % (log, port, board)),
                (["--log-dir", "logs", "--report", log + ".stderr.log", board],
                 "the report %s.stderr.log is the record 127.0.0.1_%d.stderr.log of board %s in "
                 "the log folder" % (log, port, board)),
                (["--log-dir", "logs", "--report", log + ".events.jsonl", board],
                 "the report %s.events.jsonl is the record 127.0.0.1_%d.events.jsonl of board %s "
                 "in the log folder" % (log, port, board)),
                (["--log-dir", "logs", "--report", "logs", board], "the report logs is a folder"),
                (["--boards", "tray.txt", "--report", "tray.txt"],
                 "the report tray.txt would overwrite the board file tray.txt"),
                (["--image", "empty.bin", board], "the image is empty: empty.bin"),
                # Board files: text of bounded size in a regular file.
                (["--boards", "zeros.txt"], "zeros.txt:2: a NUL byte: no board file of text"),
                (["--boards", "big.txt"], "big.txt: larger than 1048576 bytes: no board file"),
                # Addresses and ports as tcpflash reads them: the C library
                # would take these for 127.0.0.1, 127.0.0.8 and port 7.
                (["127.000.000.001:%d" % port],
                 "\"127.000.000.001\" is no IPv4 address (four numbers 0-255 without leading "
                 "zeros)"),
                (["127.0.0.010:%d" % port],
                 "\"127.0.0.010\" is no IPv4 address (four numbers 0-255 without leading zeros)"),
                (["127.1:%d" % port],
                 "\"127.1\" is no IPv4 address (four numbers 0-255 without leading zeros)"),
                ([board, "127.0.0.1:+%d" % port],
                 "\"+%d\" is no port (1-65535) in \"127.0.0.1:+%d\"" % (port, port)),
                (["127.0.0.1:%d" % (port + 65536)],
                 "\"%d\" is no port (1-65535) in \"127.0.0.1:%d\"" % (port + 65536, port + 65536)),
                (["127.0.0.1:%dx" % port],
                 "\"%dx\" is no port (1-65535) in \"127.0.0.1:%dx\"" % (port, port)),
                # Reports and records are regular files or nothing yet.
                (["--log-dir", "recs-dir", board],
                 "the record 127.0.0.1_%d.events.jsonl of board %s in the log folder recs-dir "
                 "exists and is no regular file" % (port, board)),
                # Invisible bytes of the input show as \xHH.
                (["--boards", "bom.txt"], "bom.txt:2: board %s is listed twice" % board),
                (["--boards", "bom2.txt"],
                 "bom2.txt:2: \"\\xEF\\xBB\\xBF127.0.0.1\" is no IPv4 address (four numbers "
                 "0-255 without leading zeros)"),
                (["--boards", "esc.txt"],
                 "esc.txt:1: \"%d\\x1B[2J\" is no port (1-65535) in \"127.0.0.1:%d\\x1B[2J\""
                 % (port, port)),
                (["127.0.0.1\v:%d" % port],
                 "\"127.0.0.1\\x0B\" is no IPv4 address (four numbers 0-255 without leading "
                 "zeros)"),
                (["--jobs", "2\t", board], "--jobs takes a number 1-256, not 2\\x09"),
                (["--image", "no\x7fsuch.bin", board],
                 "cannot read the image no\\x7Fsuch.bin (missing, unreadable or no regular file)"),
            ]
            if harness.on_windows():
                # The null device has a name in every folder, any extension too.
                cases += [
                    (["--report", "NUL", board], "the report NUL exists and is no regular file"),
                    (["--report", "nul.json", board],
                     "the report nul.json exists and is no regular file"),
                ]
            # FIFOs and devices, each checked afterwards to be as it was.
            specials, records = [], []
            if not harness.on_windows():
                os.mkfifo(os.path.join(work, "fifo.txt"))
                os.symlink(IMAGE_NAME, os.path.join(work, "link.json"))
                no_file = " (missing, unreadable or no regular file)"
                # The null device only behind a link of the test's own: a
                # program that replaced what it names would replace the link.
                specials = [("fifo.json", None), ("null.json", "/dev/null"),
                            ("q.json.partial", None)]
                records = [("recs-log", ".log", None), ("recs-events", ".events.jsonl", None),
                           ("recs-stderr", ".stderr.log", "/dev/null")]
                for folder, suffix, target in records:
                    os.mkdir(os.path.join(work, folder))
                    specials.append((os.path.join(folder, "127.0.0.1_%d%s" % (port, suffix)),
                                     target))
                os.mkdir(os.path.join(work, "recs-trace"))
                specials.append((os.path.join("recs-trace", "127.0.0.1_%d.pcapng" % port), None))
                for name, target in specials:
                    if target is None:
                        os.mkfifo(os.path.join(work, name))
                    else:
                        os.symlink(target, os.path.join(work, name))
                cases += [
                    (["--boards", "fifo.txt"], "cannot read the board file fifo.txt" + no_file),
                    (["--boards", "/dev/zero"], "cannot read the board file /dev/zero" + no_file),
                    (["--report", "link.json", board],
                     "the report link.json would overwrite the image fw.bin"),
                    (["--report", "fifo.json", board],
                     "the report fifo.json exists and is no regular file"),
                    (["--report", "null.json", board],
                     "the report null.json exists and is no regular file"),
                    (["--report", "q.json", board],
                     "the report's temporary file q.json.partial exists and is no regular file"),
                    (["\ufeff" + board],
                     "\"\\xEF\\xBB\\xBF127.0.0.1\" is no IPv4 address (four numbers 0-255 "
                     "without leading zeros)"),
                ] + [(["--log-dir", folder, board],
                      "the record 127.0.0.1_%d%s of board %s in the log folder %s exists and is "
                      "no regular file" % (port, suffix, board, folder))
                     for folder, suffix, _ in records] + [
                    (["--trace", "recs-trace", board],
                     "the record 127.0.0.1_%d.pcapng of board %s in the trace folder recs-trace "
                     "exists and is no regular file" % (port, board))]
            for args, complaint in cases:
                with self.subTest(args=args):
                    image = [] if "--image" in args else ["--image", IMAGE_NAME]
                    out, err, status = run_many(image + args, cwd=work, timeout=60)
                    self.assertEqual(status, 2, err)
                    self.assertEqual(out, b"")
                    self.assertEqual(err.decode("latin-1").splitlines()[0],
                                     "tcpflash-many: " + complaint)
                    self.assertEqual(sorted(n for n in os.listdir(work)
                                            if n.startswith(("tcpflash-many-", "logs", "r."))),
                                     [])
            for name, target in specials:
                with self.subTest(special=name):
                    path = os.path.join(work, name)
                    if target is None:
                        self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))
                    else:
                        self.assertEqual(os.readlink(path), target)
            if specials:
                self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
            # Nothing was written beside them either.
            for name in ("fifo.json.partial", "null.json.partial", "q.json"):
                self.assertFalse(os.path.lexists(os.path.join(work, name)), name)
            for folder in ["recs-dir"] + [folder for folder, _, _ in records]:
                self.assertEqual(len(os.listdir(os.path.join(work, folder))), 1, folder)
            with open(os.path.join(work, IMAGE_NAME), "rb") as f:
                self.assertEqual(f.read(), IMAGE)
            self.assertEqual(os.stat(os.path.join(work, IMAGE_NAME)).st_mtime_ns,
                             image_stat.st_mtime_ns)
            self.assertNotIn("sim: connect", sim.log())

    def test_fifos_that_appear_during_the_run_are_left_alone(self):
        # What the checks at the start cannot see: a FIFO put where the report
        # and a board's events go while the run goes on.
        if harness.on_windows():
            self.skipTest("FIFOs are POSIX's")
        with contextlib.ExitStack() as stack:
            work = stack.enter_context(harness.workdir(image=None))
            with open(os.path.join(work, IMAGE_NAME), "wb") as f:
                f.write(IMAGE)
            # The first board's connection hangs until tcpflash gives up on
            # it: seconds in which the second board has not started yet.
            sim = stack.enter_context(start_sim(["--blackhole", "--quiet"]))
            refused = stack.enter_context(harness.refusing_port())
            first, second = "127.0.0.1:%d" % sim.port, "127.0.0.1:%d" % refused
            proc = start_many(["--image", IMAGE_NAME, "--jobs", "1", "--log-dir", "logs",
                               "--report", "r.json", first, second],
                              cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            stack.callback(lambda: proc.poll() is None and proc.kill())
            started = os.path.join(work, "logs", "127.0.0.1_%d.events.jsonl" % sim.port)
            deadline = time.monotonic() + 60
            while not os.path.exists(started) and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertTrue(os.path.exists(started))
            report = os.path.join(work, "r.json")
            events = os.path.join(work, "logs", "127.0.0.1_%d.events.jsonl" % refused)
            os.mkfifo(report)
            os.mkfifo(events)
            try:
                out, err = proc.communicate(timeout=harness.RUN_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                self.fail("tcpflash-many did not end: it waits on a FIFO")
            self.assertEqual(harness.exit_status(proc.returncode), 1, err)
            lines = err.decode("latin-1").splitlines()
            self.assertIn("tcpflash-many: creating logs/127.0.0.1_%d.events.jsonl failed (exists "
                          "and is no regular file): the record of %s is incomplete"
                          % (refused, second), lines)
            self.assertIn("tcpflash-many: the report could not be moved to r.json (exists and "
                          "is no regular file); it is in r.json.partial", lines)
            self.assertNotIn(b"report: ", out)
            self.assertTrue(stat.S_ISFIFO(os.lstat(report).st_mode))
            self.assertTrue(stat.S_ISFIFO(os.lstat(events).st_mode))
            with open(report + ".partial", "rb") as f:
                written = json.loads(f.read().decode("utf-8"))
            entries = {b["board"]: b for b in written["boards"]}
            self.assertEqual((entries[first]["log_complete"], entries[first]["events_log"]),
                             (True, "127.0.0.1_%d.events.jsonl" % sim.port))
            self.assertEqual((entries[second]["log_complete"], entries[second]["events_log"],
                              entries[second]["failure"]), (False, None, "connect"))


if __name__ == "__main__":
    harness.main()
