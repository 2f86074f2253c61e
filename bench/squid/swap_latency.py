"""Lookup latency of `urldb serve --squid` while its database is replaced.

Two containers of RULES host rules each (default 200,000) that block
different hosts are swapped under the helper with SIGHUP, SWAPS times (each
once the last has shown in the answers),
while a client keeps WINDOW lookups outstanding over the pipe the way
Squid does with concurrency=WINDOW (a channel is asked again as soon as its
answer is back). The client reports the latency of each lookup (from the
write of its request to the read of its answer, Python's own overhead
included) in the steady phase before the first swap (after half a second of
warming up) and in the swapping phase, as p50/p99/max and a count over
10 ms, the time each reload took to show in the answers,
and the helper's own --stats line. Every answer must be the verdict of one
of the newest database that had shown in an answer when the request was
sent, or of a later one; the run fails otherwise.

usage: python3 bench/squid/swap_latency.py --urldb build/release/urldb
       [--rules 200000] [--swaps 6] [--window 64] [--threads 4]
"""

import argparse
import os
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def compile_list(urldb, work, letter, rules):
    source = os.path.join(work, "%s.txt" % letter)
    with open(source, "w") as f:
        f.write("".join("||%s%d.example^\n" % (letter, i) for i in range(rules)))
    target = os.path.join(work, "%s.urldb" % letter)
    subprocess.run([urldb, "compile", "--adblock", source, "--out", target], check=True, stdout=subprocess.DEVNULL)
    return target


def percentiles(samples):
    if not samples:
        return "no lookups"
    ordered = sorted(samples)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    slow = sum(1 for t in ordered if t > 0.01)
    return "%d lookups, p50 %.0f us, p99 %.0f us, max %.0f us, %d over 10 ms" % (
        len(ordered), statistics.median(ordered) * 1e6, p99 * 1e6, ordered[-1] * 1e6, slow)


# How long a swap may take to show before the run fails (loaded machines,
# sanitizer builds).
FLIP_TIMEOUT = 60.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--urldb", required=True)
    parser.add_argument("--rules", type=int, default=200000)
    parser.add_argument("--swaps", type=int, default=6)
    parser.add_argument("--window", type=int, default=64)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--steady-seconds", type=float, default=2.0)
    parser.add_argument("--swap-seconds", type=float, default=1.0, help="time between swaps")
    args = parser.parse_args()
    print("load average: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    work = tempfile.mkdtemp(prefix="urldb-swap-latency-")
    try:
        dbs = {letter: compile_list(args.urldb, work, letter, args.rules) for letter in "xy"}
        live = os.path.join(work, "live.urldb")
        shutil.copy(dbs["x"], live)
        helper = subprocess.Popen([args.urldb, "serve", "--squid", "--container", live, "--watch", "0", "--stats",
                                   "--threads", str(args.threads)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        rng = random.Random(5)
        sent = {}      # channel -> (time, host letter, newest epoch seen in the answers)
        seen = [0]     # the newest epoch whose database has shown in an answer
        epochs = ["x"]  # the database each swap installed, from the start on
        samples = {"steady": [], "swapping": []}
        phase = "steady"
        current = "x"  # the database the newest swap installed
        flips = []     # seconds from a SIGHUP to the first answer of the new database
        swap_at = None
        wrong = []

        def ask(channel):
            letter = rng.choice("xy")
            host = "%s%d.example" % (letter, rng.randrange(args.rules))
            sent[channel] = (time.perf_counter(), letter, seen[0])
            return ("%d http://%s/ -\n" % (channel, host)).encode()

        helper.stdin.write(b"".join(ask(c) for c in range(args.window)))
        pending = b""
        started = time.monotonic()
        started_perf = time.perf_counter()
        swaps_done = 0
        next_swap = started + args.steady_seconds
        while True:
            now = time.monotonic()
            # A swap waits for the last one to show in the answers: two
            # swaps in flight could not be told apart (the old database of
            # the first would pass for the second's new one).
            if swap_at is not None and time.perf_counter() - swap_at > FLIP_TIMEOUT:
                break
            if now >= next_swap and swap_at is None:
                if swaps_done == args.swaps:
                    break
                current = "y" if current == "x" else "x"
                epochs.append(current)
                shutil.copy(dbs[current], live + ".new")
                os.replace(live + ".new", live)
                helper.send_signal(signal.SIGHUP)
                swap_at = time.perf_counter()
                phase = "swapping"
                swaps_done += 1
                next_swap = now + args.swap_seconds
            ready, _, _ = select.select([helper.stdout], [], [], 0.05)
            if not ready:
                continue
            chunk = os.read(helper.stdout.fileno(), 65536)
            if not chunk:
                raise RuntimeError("the helper ended: " + helper.stderr.read().decode(errors="replace"))
            pending += chunk
            *lines, pending = pending.split(b"\n")
            got = time.perf_counter()
            out = []
            for line in lines:
                channel_text, verdict = line.decode().split(" ")[:2]
                channel = int(channel_text)
                when, letter, epoch = sent[channel]
                if got - started_perf > 0.5:  # past the start's page faults
                    samples[phase].append(got - when)
                # OK on an x host says database x answered, ERR says y did:
                # the database of the newest epoch that had shown in an
                # answer when the request was sent, or of a later one.
                answered_by = letter if verdict == "OK" else ("y" if letter == "x" else "x")
                if verdict not in ("OK", "ERR") or answered_by not in epochs[epoch:]:
                    wrong.append(line.decode())
                elif verdict == "OK" and letter == current and swap_at is not None:
                    flips.append(got - swap_at)
                    swap_at = None
                    seen[0] = len(epochs) - 1
                out.append(ask(channel))
            helper.stdin.write(b"".join(out))
        helper.stdin.close()
        code = helper.wait(timeout=60)
        stats = helper.stderr.read().decode(errors="replace").strip().splitlines()
        print("%d rules a database, %d lookups outstanding, %d helper threads" % (args.rules, args.window, args.threads))
        print("steady:   " + percentiles(samples["steady"]))
        print("swapping: " + percentiles(samples["swapping"]) + " (%d swaps, one every %.1f s)"
              % (args.swaps, args.swap_seconds))
        if flips:
            print("a swap shows in the answers after %.0f ms (median of %d), at most %.0f ms"
                  % (statistics.median(flips) * 1e3, len(flips), max(flips) * 1e3))
        if stats:
            print("helper: " + stats[-1].split("urldb: serve: ", 1)[-1])
        print("load average: %.2f %.2f %.2f" % os.getloadavg())
        if wrong or len(flips) != args.swaps or code != 0:
            print("FAILED: %d answers not a verdict (e.g. %s), %d of %d swaps seen, exit code %d"
                  % (len(wrong), wrong[:3], len(flips), args.swaps, code))
            print("\n".join(stats[-5:]))
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
