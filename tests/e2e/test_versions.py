"""The board's version text, end to end: what a version reply of any length
shows on the console, in the events and in tcpflash-many's report, and how
--expect-version and --skip-current compare it with a board that pads its
version. Short and padded replies come from a fake board of the harness
(tcpflash-sim always fills the five places) and from tcpflash-sim's
--new-version, which pads with spaces."""

import concurrent.futures
import json
import os
import subprocess
import unittest

import harness
from harness import (check_events, connecting, console_text, dump, fake_board, flash_into_sim,
                     make_image, mode_query, of_kind, read_events, run_many, run_tool, workdir)


def info_run(board, extra=()):
    """tcpflash --info (and extra) against board, with its events. Returns
    (stdout, status, events)."""
    with workdir(None) as path:
        events_path = os.path.join(path, "events.jsonl")
        out, status = run_tool(["--info", "--events", events_path] + list(extra) +
                               ["127.0.0.1", board.port], cwd=path)
        return out, status, read_events(events_path)


def shown(text):
    """text as the console shows a version: control bytes as dots."""
    return "".join("." if b < 0x20 or 0x7F <= b <= 0x9F else chr(b) for b in text)


class VersionTextTest(unittest.TestCase):
    def test_the_text_is_what_the_reply_carries_before_its_check_bytes(self):
        # (mode, what the reply carries, the version text)
        cases = [
            (1, b"", b""),
            (1, b"V", b"V"),
            (1, b"V2", b"V2"),
            (1, b"V2.1", b"V2.1"),
            (1, b"V2.10", b"V2.10"),
            # Beyond the five places nothing is version.
            (1, b"V2.10-rc1", b"V2.10"),
            (1, b"V2\0\0\0", b"V2\0\0\0"),
            # The loader's frame has no check bytes: its text runs to the end.
            (2, b"L2", b"L2"),
            (2, b"LDR 2.10", b"LDR 2.10"),
        ]

        def run(case):
            mode, carried, _ = case
            kwargs = {"app_text": carried} if mode == 1 else {"loader_text": carried}
            with fake_board(mode=mode, **kwargs) as board:
                return board.port, board.app_version_content(), info_run(board)

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            runs = list(pool.map(run, cases))
        for (mode, carried, text), (port, content, (out, status, events)) in zip(cases, runs):
            with self.subTest(mode=mode, carried=carried):
                if mode == 1:
                    # The dump shows every byte; only the version line is cut.
                    version = ("Device found 1\r\n\r\nVersion received: %d\r\n" % len(content) +
                               dump(content) + "\r\nVersion %s\r\n" % shown(text) +
                               "Board runs its application, version %s\r\n" % shown(text))
                else:
                    # The own line stands on a line of its own.
                    version = ("Device found 2\r\n\r\nUpdateloader Version received: %s\r\n"
                               % shown(text) +
                               "Board runs its update loader, version %s\r\n" % shown(text))
                self.assertEqual(out, console_text(connecting(port) + mode_query() + version))
                self.assertEqual(status, 0)
                check_events(self, events, status)
                self.assertEqual([(e["of"], e["text"]) for e in of_kind(events, "version")],
                                 [("application" if mode == 1 else "loader",
                                   text.decode("latin-1"))])

    def test_a_full_reply_prints_as_before(self):
        # tcpflash-sim's reply fills the five places: the transcript of an
        # update stays what it always was.
        run = flash_into_sim(make_image(800), ["--mode", "1"], events=True)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.out, console_text(
            connecting(run.port) + mode_query() + harness.switch_to_loader() + "Loop " +
            mode_query() + "Device found 2\r\n" + harness.loader_steps()))
        self.assertEqual([e["text"] for e in of_kind(run.events, "version")],
                         ["SIM01", harness.SIM_LOADER_VERSION])

    def test_skip_current_with_a_short_or_padded_reply(self):
        # (what the reply carries, --expect-version, skipped)
        cases = [
            (b"V2", "V2", True),
            (b"V2   ", "V2", True),
            (b"V2\0\0\0", "V2", True),
            (b"V2   ", "V2 ", True),
            (b"V2", "V2.1", False),
            (b"V2", "v2", False),
            (b" V2", "V2", False),
        ]

        def run(case):
            carried, expected, _ = case
            with fake_board(app_text=carried) as board:
                with workdir(make_image(100)) as path:
                    events_path = os.path.join(path, "events.jsonl")
                    out, status = run_tool(["--expect-version", expected, "--skip-current",
                                            "--events", events_path, "127.0.0.1", board.port],
                                           cwd=path)
                    return out, status, read_events(events_path), list(board.commands)

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            runs = list(pool.map(run, cases))
        for (carried, expected, skipped), (out, status, events, commands) in zip(cases, runs):
            with self.subTest(carried=carried, expected=expected):
                result = check_events(self, events, status)
                self.assertEqual(result["skipped"], skipped)
                # The events keep the bytes the board sent.
                self.assertEqual([e["text"] for e in of_kind(events, "version")],
                                 [carried[:5].decode("latin-1")])
                if skipped:
                    self.assertEqual(status, 0)
                    self.assertTrue(out.endswith(console_text(
                        "Board already runs version %s: no update\r\n" % shown(carried))), out)
                    self.assertEqual(commands, [0x02, 0x09], "only the questions went out")
                else:
                    # The switch went out; the fake board does not play it.
                    self.assertIn(0x03, commands)
                    self.assertNotIn(b"no update", out)

    def test_expect_version_against_a_board_that_pads(self):
        # tcpflash-sim --new-version pads the restarted application's version
        # with spaces. (--expect-version, status, failure, last line)
        cases = [
            ("V2", 0, None, "Board runs its application, version V2   \r\n"),
            ("V2 ", 0, None, "Board runs its application, version V2   \r\n"),
            ("V2.1", 2, "version-mismatch", "Board runs version V2   , not V2.1\r\n"),
        ]

        def run(case):
            return flash_into_sim(make_image(800), ["--until-boot", "--new-version", "V2",
                                                    "--reboot-ms", "300", "--quiet"],
                                  tool_args=["--expect-version", case[0]], events=True,
                                  wait_sim=False)

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            runs = list(pool.map(run, cases))
        for (expected, status, failure, last), run in zip(cases, runs):
            with self.subTest(expected=expected):
                self.assertEqual(run.status, status, run.out[-300:])
                self.assertTrue(run.out.endswith(console_text(last)), run.out[-300:])
                result = check_events(self, run.events, run.status)
                self.assertEqual(result["failure"], failure)
                self.assertEqual(result["application_version_after"], "V2   ")

    def test_expect_version_takes_at_most_five_bytes(self):
        # (--expect-version, accepted). The byte count of other characters
        # depends on the command line's encoding; the unit tests count them.
        for text, accepted in (("V2.10", True), ("V2.100", False)):
            with self.subTest(text=text):
                # Without an address an accepted text goes on to the prompt,
                # which ends at once without input.
                proc = subprocess.run(harness.tool_command(["--expect-version", text]),
                                      input=b"", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=harness.RUN_TIMEOUT_S)
                self.assertEqual(harness.exit_status(proc.returncode), 1)
                refusal = b"tcpflash: --expect-version takes at most 5 bytes, not V2.100"
                self.assertEqual(refusal in proc.stderr, not accepted, proc.stderr)
                self.assertEqual(b"IP Adresse: " in proc.stdout, accepted, proc.stdout)

    def test_report_of_tcpflash_many_holds_the_short_text(self):
        with fake_board(app_text=b"V2") as short, fake_board(app_text=b"V2.10") as full:
            with workdir(None) as path:
                boards = ["127.0.0.1:%d" % short.port, "127.0.0.1:%d" % full.port]
                out, err, status = run_many(["--info", "--log-dir", "logs"] + boards, cwd=path)
                with open(os.path.join(path, "logs", "report.json"), "rb") as f:
                    report = json.loads(f.read().decode("utf-8"))
        self.assertEqual(status, 0, out + err)
        versions = {b["board"]: b["application_version"] for b in report["boards"]}
        self.assertEqual(versions, {boards[0]: "V2", boards[1]: "V2.10"})


if __name__ == "__main__":
    harness.main()
