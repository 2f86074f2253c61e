"""`urldb serve --squid` straight from a pipe, no Squid: every line gets an
answer (a verdict or BH), answers keep their order per channel, bad input
never stops the helper."""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lists  # noqa: E402

passed = failed = 0


def check(ok, what):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print("FAILED:", what)


def converse(urldb, container, payload, threads=4):
    run = subprocess.run([urldb, "serve", "--squid", "--container", container, "--threads", str(threads)],
                         input=payload, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return run.returncode, run.stdout.decode("latin-1").splitlines(), run.stderr.decode(errors="replace")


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
            (b"5", "BH"),                                  # a bare number: no URL
            (b"http://a2.test/", "OK"),                    # no channel ID: answered without one
            (b"6 \x00\x01\xff\xfe binary", "6 BH"),
            (b"7 http://a4.test/" + b"p" * 70000, "7 BH"),  # longer than a URL can be
            (b"8 not a url", "8 BH"),
            (b"9 http://a5.test/\r", "9 OK"),              # CRLF line ends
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

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
