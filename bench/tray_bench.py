#!/usr/bin/env python3
"""A production tray on loopback: what tcpflash-many costs for many boards
against one.

Every board is a tcpflash-sim in loader mode on 127.0.0.1 that takes its
data at a board's link rate (--link-kbps). One board is flashed alone through
tcpflash-many, then the whole tray at once. Figures: the tray's wall time as
a multiple of the one board's, and the CPU time of tcpflash-many and all its
tcpflash processes (user + system, from wait4, which includes the children
tcpflash-many reaped) per MB of image sent. The simulators' own CPU is not
counted: they stand for the boards.

The simulators offer a 64 KiB receive window (--window, default
TRAY_WINDOW): behind the simulator's own 8 KiB its paced reads are all that
keeps its link going, and with 250 of them on the machine beside the tools
their late wake-ups slow every link (measured: 2.0 times one board's wall
time instead of 1.5), which a board with a processor of its own does not
suffer.

usage: tray_bench.py BUILD_DIR [--boards N] [--mb M] [--kbps K] [--window BYTES]
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

MB = 1 << 20
WALL_GOAL = 1.25  # tray wall time / one board's
CPU_GOAL_MS_PER_MB = 8.0
SIM_TIMEOUT_S = 300
RUN_TIMEOUT_S = 280
TRAY_WINDOW = 65536  # the simulators' --window (see above)


class BenchError(Exception):
    pass


def start_sims(build, count, kbps, window, logdir):
    """count simulators in loader mode for one session each, offering a
    window-byte receive window: [(proc, port)]."""
    exe = os.path.join(build, "sim", "tcpflash-sim")
    sims = []
    try:
        for i in range(count):
            log = open(os.path.join(logdir, "sim-%03d.log" % i), "wb")
            proc = subprocess.Popen(
                [exe, "--port", "0", "--once", "--mode", "2", "--quiet", "--timeout",
                 str(SIM_TIMEOUT_S), "--link-kbps", str(kbps)]
                + ["--window", str(window)],
                stdout=subprocess.PIPE, stderr=log)
            log.close()
            sims.append([proc, None])
        for s in sims:
            line = s[0].stdout.readline().decode("ascii", "replace")
            m = re.match(r"port (\d+)", line)
            if not m:
                raise BenchError("a simulator did not report its port: %r" % line)
            s[1] = int(m.group(1))
    except BaseException:
        stop_sims(sims)
        raise
    return sims


def stop_sims(sims):
    for proc, _ in sims:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()


def run_tray(build, workdir, image, sims, name):
    """tcpflash-many over the simulators: (wall s, CPU s of it and its children)."""
    logdir = os.path.join(workdir, name)
    args = [os.path.join(build, "tcpflash-many"), "--image", image, "--log-dir", logdir] + [
        "127.0.0.1:%d" % port for _, port in sims]
    with open(os.path.join(workdir, name + ".out"), "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen(args, cwd=workdir, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT)
        killer = threading.Timer(RUN_TIMEOUT_S, lambda: os.kill(proc.pid, signal.SIGKILL))
        killer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            killer.cancel()
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        with open(os.path.join(workdir, name + ".out"), "rb") as f:
            tail = f.read()[-1500:].decode("latin-1")
        raise BenchError("tcpflash-many ended with status %d:\n%s" % (proc.returncode, tail))
    for p, _ in sims:
        if p.wait(timeout=60) != 0:
            raise BenchError("a simulator ended with status %d" % p.returncode)
    return wall, usage.ru_utime + usage.ru_stime


def tray(build, boards, image_mb, kbps, window=TRAY_WINDOW):
    print("6. A tray: %d boards at once through tcpflash-many against one board alone; "
          "%d MB image," % (boards, image_mb))
    print("   each board a tcpflash-sim in loader mode taking %d kB/s behind a %d KiB window;"
          % (kbps, window // 1024))
    print("   CPU of tcpflash-many and its tcpflash")
    workdir = tempfile.mkdtemp(prefix="tcpflash-tray-")
    try:
        image = os.path.join(workdir, "image.bin")
        with open(image, "wb") as f:
            f.write(os.urandom(image_mb * MB))
        os.sync()
        results = {}
        for name, count in (("one", 1), ("tray", boards)):
            sims = start_sims(build, count, kbps, window, workdir)
            try:
                results[name] = run_tray(build, workdir, image, sims, name)
            finally:
                stop_sims(sims)
        one_wall, one_cpu = results["one"]
        wall, cpu = results["tray"]
        ratio = wall / one_wall
        ms_per_mb = cpu * 1e3 / (boards * image_mb)
        ok = ratio <= WALL_GOAL and ms_per_mb <= CPU_GOAL_MS_PER_MB
        print("   one board %.2f s (CPU %.0f ms); tray %.2f s, %.2f times one board "
              "(goal <= %.2f) %s" % (one_wall, one_cpu * 1e3, wall, ratio, WALL_GOAL,
                                     "PASS" if ratio <= WALL_GOAL else "MISS"))
        print("   CPU %.1f s in all, %.1f ms per MB sent (goal <= %.0f) %s" %
              (cpu, ms_per_mb, CPU_GOAL_MS_PER_MB,
               "PASS" if ms_per_mb <= CPU_GOAL_MS_PER_MB else "MISS"))
        return ok
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--boards", type=int, default=250)
    parser.add_argument("--mb", type=int, default=4)
    parser.add_argument("--kbps", type=int, default=1200)
    parser.add_argument("--window", type=int, default=TRAY_WINDOW)
    args = parser.parse_args()
    try:
        tray(os.path.abspath(args.build), args.boards, args.mb, args.kbps, args.window)
    except (BenchError, OSError, subprocess.SubprocessError) as e:
        print("   FAILED TO RUN: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
