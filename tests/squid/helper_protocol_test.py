"""`urldb serve --squid` straight from a pipe, no Squid: every line gets an
answer (a verdict or BH), answers keep their order per channel, bad input
never stops the helper; the container is replaced while the helper runs
(renamed into place, written over and announced with SIGHUP, damaged,
removed), and SIGUSR1 prints the statistics line."""

import argparse
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lists  # noqa: E402
from checks import check  # noqa: E402
import checks  # noqa: E402

def converse(urldb, container, payload, threads=4):
    run = subprocess.run([urldb, "serve", "--squid", "--container", container, "--threads", str(threads)],
                         input=payload, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return run.returncode, run.stdout.decode("latin-1").splitlines(), run.stderr.decode(errors="replace")


class LiveHelper:
    """A helper kept running: ask() sends one line and waits for its answer;
    stderr lines are collected in `errors`."""

    def __init__(self, urldb, container, *extra):
        self.process = subprocess.Popen([urldb, "serve", "--squid", "--container", container] + list(extra),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.answers = queue.Queue()
        self.errors = []
        threading.Thread(target=self._pump, args=(self.process.stdout, self.answers.put), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.process.stderr, self.errors.append), daemon=True).start()

    @staticmethod
    def _pump(stream, sink):
        for raw in stream:
            sink(raw.decode(errors="replace").rstrip("\n"))

    def ask(self, line, timeout=10):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        try:
            return self.answers.get(timeout=timeout)
        except queue.Empty:
            return "(no answer within %d s)" % timeout

    def verdicts(self, hosts):
        return [self.ask("0 http://%s/" % h).split(" ")[1] for h in hosts]

    def wait_for(self, hosts, want, seconds=10):
        """Asks until the verdicts on `hosts` are `want`, at most `seconds`."""
        deadline = time.time() + seconds
        got = self.verdicts(hosts)
        while got != want and time.time() < deadline:
            time.sleep(0.05)
            got = self.verdicts(hosts)
        return got

    def wait_for_error(self, text, seconds=10):
        deadline = time.time() + seconds
        while time.time() < deadline and not any(text in e for e in self.errors):
            time.sleep(0.05)
        return [e for e in self.errors if text in e]

    def close(self):
        self.process.stdin.close()
        code = self.process.wait(timeout=30)
        time.sleep(0.1)  # the stderr pump takes the last line
        return code


def replacements(urldb, dbs, work):
    """The container replaced under a running helper, every way it can be."""
    live = os.path.join(work, "live.urldb")
    shutil.copy(dbs["a"], live)
    probe = ["a1.test", "b1.test", "c1.test", "clean.test"]
    helper = LiveHelper(urldb, live, "--watch", "50", "--stats", "--threads", "2")
    check(helper.verdicts(probe) == ["OK", "ERR", "ERR", "ERR"], "database a at start")

    # Renamed into place: taken up by the file watch.
    shutil.copy(dbs["b"], live + ".new")
    os.replace(live + ".new", live)
    got = helper.wait_for(probe, ["ERR", "OK", "ERR", "ERR"])
    check(got == ["ERR", "OK", "ERR", "ERR"], "database b after a rename over the file: %s" % got)

    # Damaged: one line on stderr, database b goes on serving.
    lists.write_damaged(dbs["c"], live + ".new")
    os.replace(live + ".new", live)
    failures = helper.wait_for_error("reload failed")
    check(len(failures) == 1, "one line on stderr for a damaged container, got %s" % failures)
    check(helper.verdicts(probe) == ["ERR", "OK", "ERR", "ERR"], "database b still serves after a damaged container")

    # Removed: nothing to load, database b goes on serving.
    os.remove(live)
    time.sleep(0.3)
    check(helper.verdicts(probe) == ["ERR", "OK", "ERR", "ERR"], "database b still serves with its file removed")

    # Written over in place and announced with SIGHUP (the watch is off).
    with open(dbs["c"], "rb") as src, open(live, "wb") as dst:
        dst.write(src.read())
    helper.process.send_signal(signal.SIGHUP)
    got = helper.wait_for(probe, ["ERR", "ERR", "OK", "ERR"])
    check(got == ["ERR", "ERR", "OK", "ERR"], "database c after a write over the file and SIGHUP: %s" % got)

    helper.process.send_signal(signal.SIGUSR1)
    stats = helper.wait_for_error("lookups ")
    check(bool(stats) and "p99" in stats[-1], "a statistics line after SIGUSR1: %s" % stats)
    check(helper.close() == 0, "exit code after the replacements")
    check(len(helper.errors) >= 2 and "lookups" in helper.errors[-1], "a statistics line at the end: %s" % helper.errors)
    figures = re.search(r"p99 ([0-9.]+) us, max ([0-9.]+) us", helper.errors[-1] if helper.errors else "")
    check(bool(figures) and float(figures.group(1)) <= float(figures.group(2)),
          "the p99 read from the histogram is no more than the slowest lookup: %s" % helper.errors[-1:])

    # SIGHUP alone (no file watch) loads the new container; without --stats SIGUSR1 changes nothing.
    shutil.copy(dbs["a"], live)
    helper = LiveHelper(urldb, live, "--watch", "0")
    check(helper.verdicts(["a1.test", "d1.test"]) == ["OK", "ERR"], "database a at start")
    shutil.copy(dbs["d"], live + ".new")
    os.replace(live + ".new", live)
    time.sleep(0.2)
    check(helper.verdicts(["a1.test", "d1.test"]) == ["OK", "ERR"], "no reload without SIGHUP when the watch is off")
    helper.process.send_signal(signal.SIGHUP)
    got = helper.wait_for(["a1.test", "d1.test"], ["ERR", "OK"])
    check(got == ["ERR", "OK"], "database d after SIGHUP: %s" % got)
    helper.process.send_signal(signal.SIGUSR1)
    check(helper.ask("0 http://d2.test/").startswith("0 OK"), "the helper answers after SIGUSR1 without --stats")
    # Each database reads its own tags: in the short list "e" the id that is
    # a block in "d" (the second) is the exception, and "d"'s block ids past
    # the second have no record in "e" at all.
    short = lists.compile_list(urldb, work, "e", "||e0.test^\n@@||ok.e0.test^\n")
    shutil.copy(short, live)
    helper.process.send_signal(signal.SIGHUP)
    got = helper.wait_for(["e0.test", "ok.e0.test", "d9.test"], ["OK", "ERR", "ERR"])
    check(got == ["OK", "ERR", "ERR"], "database e after SIGHUP, with its own tags: %s" % got)
    shutil.copy(dbs["d"], live)
    helper.process.send_signal(signal.SIGHUP)
    got = helper.wait_for(["d9.test", "ok.d0.test", "e0.test"], ["OK", "ERR", "ERR"])
    check(got == ["OK", "ERR", "ERR"], "database d again after SIGHUP, with its own tags: %s" % got)
    check(helper.close() == 0 and not helper.errors, "quiet exit without --stats: %s" % helper.errors)


def named_by_map(urldb, dbs, work):
    """--map names the rule; quotes, backslashes and control bytes of its
    text are escaped as Squid reads a quoted value; a map that does not
    read stops the start."""
    path = os.path.join(work, "tricky.map")
    with open(path, "w") as f:
        f.write("urldb rule map 1\n")
        f.write("".join('%d\tt.txt:%d\tsay "hi" \\\\ \\x01 end\n' % (i, i) for i in range(1, 40)))
    run = subprocess.run([urldb, "serve", "--squid", "--container", dbs["a"], "--map", path],
                         input=b"1 http://a1.test/\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    answer = run.stdout.decode(errors="replace").strip()
    check(run.returncode == 0 and answer.startswith('1 OK tag="1" message="blocked by t.txt:')
          and answer.endswith(': say \\"hi\\" \\\\ \\\\x01 end"'), "the map's text escaped: %r %r" % (answer, run.stderr))
    with open(path, "w") as f:
        f.write("not a rule map\n")
    run = subprocess.run([urldb, "serve", "--squid", "--container", dbs["a"], "--map", path],
                         input=b"1 http://a1.test/\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    err = run.stderr.decode(errors="replace")
    check(run.returncode == 1 and path in err and len(err.splitlines()) == 1, "a bad map at the start: %d %r" % (run.returncode, err))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--urldb", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="urldb-squid-") as work:
        dbs = lists.compile_lists(args.urldb, work)
        db = dbs["a"]

        # One line each; what the answer must start with.
        cases = [
            (b"1 http://a1.test/x", "1 OK"),
            (b"2 http://clean.test/", "2 ERR"),
            (b"3 http://ok.a0.test/page", "3 ERR"),
            (b"4 http://sub.a3.test:8080/", "4 OK"),
            (b"", "BH"),                                   # empty line
            (b"5", "5 BH"),                                # a channel ID and no URL
            (b"12 ", "12 BH"),                             # the same with a space after it
            (b"13\thttp://a6.test/ -", "13 OK"),           # a tab between values, %DATA after the URL
            (b"http://a2.test/", "OK"),                    # no channel ID: answered without one
            (b"6 \x00\x01\xff\xfe binary", "6 BH"),
            (b"7 http://a4.test/" + b"p" * 70000, "7 BH"),  # longer than a URL can be
            (b"8 not a url", "8 BH"),
            (b"9 http://a5.test/\r", "9 OK"),              # CRLF line ends
            (b"14 a1.test:443 -", "14 OK"),                # CONNECT: host and port only
            (b"15 sub.a3.test:8443 -", "15 OK"),
            (b"16 ok.a0.test:443 -", "16 ERR"),            # an exception holds for tunnels too
            (b"17 clean.test:443 -", "17 ERR"),
        ]
        code, answers, err = converse(args.urldb, db, b"\n".join(c for c, _ in cases) + b"\n")
        check(code == 0, "exit code %d after bad input (%s)" % (code, err.strip()))
        check(len(answers) == len(cases), "%d answers for %d lines" % (len(answers), len(cases)))
        by_channel = {a.split(" ", 1)[0]: a for a in answers if a[:1].isdigit()}
        unnumbered = [a for a in answers if not a[:1].isdigit()]
        for line, expected in cases:
            channel = expected.split(" ")[0] if expected[0].isdigit() else None
            if channel:
                got = by_channel.get(channel, "(none)")
            else:
                got = unnumbered.pop(0) if unnumbered else "(none)"
            check(got.startswith(expected), "%r: answered %r, expected %r" % (line[:40], got[:80], expected))
            if expected.endswith("BH"):
                check("message=" in got, "%r: BH without a message: %r" % (line[:40], got[:80]))
        blocked = by_channel.get("1", "")
        check("tag=" in blocked and "message=" in blocked, "a block answer carries tag= and message=: %r" % blocked)

        # A line far over the limit gets BH, and the next line is still answered.
        code, answers, _ = converse(args.urldb, db, b"1 http://a1.test/" + b"q" * (3 << 20) + b"\n2 http://a1.test/\n")
        by_channel = {a.split(" ", 1)[0]: a for a in answers}
        check(by_channel.get("1", "").startswith("1 BH"), "an oversized line: %r" % by_channel.get("1"))
        check(by_channel.get("2", "").startswith("2 OK"), "the line after it: %r" % by_channel.get("2"))

        # Thousands of lines at once, on 100 channels: per channel the answers
        # come back in the order the requests were sent.
        urls = ["http://a%d.test/" % (i % 10) if i % 3 else "http://clean.test/%d" % i for i in range(6000)]
        urls[17] = "\x07\x08"
        payload = "".join("%d %s\n" % (i % 100, u) for i, u in enumerate(urls)).encode("latin-1")
        code, answers, _ = converse(args.urldb, db, payload, threads=8)
        check(len(answers) == len(urls), "%d answers for %d requests" % (len(answers), len(urls)))
        expected = {}
        for i, u in enumerate(urls):
            kind = "BH" if u == "\x07\x08" else ("OK" if lists.verdict("a", u) == "block" else "ERR")
            expected.setdefault(str(i % 100), []).append(kind)
        got = {}
        for a in answers:
            channel, rest = a.split(" ", 1)
            got.setdefault(channel, []).append(rest.split(" ", 1)[0])
        check(got == expected, "per-channel answers differ from the requests' order")
        check(code == 0, "exit code %d after the flood" % code)

        replacements(args.urldb, dbs, work)
        named_by_map(args.urldb, dbs, work)

    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
