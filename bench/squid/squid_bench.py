"""Throughput of `urldb serve --squid`, alone and behind Squid.

1. The helper alone: lookups per second over a pipe (URLs half blocked,
   channel IDs as Squid sends them), on 1 and 4 threads.
2. Squid's request rate, measured with wrk (Debian package wrk) through the
   proxy, with the helper as an external ACL on every request (no verdict
   caching: ttl=0) and the same proxy with no external ACL at all. Both
   proxies serve the origin's pages from their memory cache, so that the
   proxy, not the test origin, sets the pace; they run side by side and are
   measured in turns, and the ratio of the medians is what the helper costs
   the proxy. Behind Squid the helper makes one lookup per request, so the
   proxy's rate with the helper is also the helper's rate behind Squid.
   A third proxy asks null_helper.py, which answers at once without a
   lookup: the part of the cost that is Squid's own for asking any helper.

usage: python3 bench/squid/squid_bench.py --urldb build/release/urldb [--seconds 5] [--rounds 3]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "squid"))
import lists  # noqa: E402
import squid_env  # noqa: E402


def helper_alone(urldb, container, lookups, threads):
    lines = []
    for i in range(lookups):
        url = "http://a%d.test/x/%d" % (i % 10, i) if i % 2 else "http://clean.test/p/%d" % i
        lines.append("%d %s -\n" % (i % 200, url))
    payload = "".join(lines).encode()
    start = time.monotonic()
    run = subprocess.run([urldb, "serve", "--squid", "--container", container, "--threads", str(threads)],
                         input=payload, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    answers = run.stdout.count(b"\n")
    if answers != lookups:
        raise RuntimeError("the helper answered %d of %d lookups" % (answers, lookups))
    return lookups / seconds


def wrk_rate(proxy_port, urls, seconds, connections):
    """Requests per second through the proxy, cycling over `urls`."""
    script = tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False)
    script.write("local urls = {%s}\nlocal i = 0\n" % ", ".join('"%s"' % u for u in urls))
    script.write("request = function()\n  i = i %% #urls + 1\n"
                 "  return wrk.format(\"GET\", urls[i], {Host = \"%s\"})\nend\n" % urls[0].split("/")[2])
    script.close()
    try:
        out = subprocess.run(["wrk", "-t", "2", "-c", str(connections), "-d", "%ds" % seconds, "-s", script.name,
                              "http://127.0.0.1:%d/" % proxy_port],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    finally:
        os.unlink(script.name)
    m = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    if not m or "Non-2xx" in out or "Socket errors" in out:
        raise RuntimeError("wrk said: " + out)
    return float(m.group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--urldb", required=True)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--connections", type=int, default=32)
    parser.add_argument("--helper-threads", type=int, default=4)
    parser.add_argument("--lookups", type=int, default=200000)
    args = parser.parse_args()
    urldb = os.path.abspath(args.urldb)
    if squid_env.SQUID is None or shutil.which("wrk") is None:
        print("squid benchmark skipped: needs squid and wrk (apt-get install squid wrk)")
        return 0
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    work = tempfile.mkdtemp(prefix="urldb-squid-bench-")
    os.chmod(work, 0o755)  # each proxy's folder below it, and the containers, are the proxy user's to read
    try:
        dbs = lists.compile_lists(urldb, work)
        for threads in (1, 4):
            rate = helper_alone(urldb, dbs["a"], args.lookups, threads)
            print("helper alone, %d thread%s: %.0f lookups/s" % (threads, "" if threads == 1 else "s", rate))
        origin = squid_env.Origin()
        urls = ["http://clean.test:%d/page/%d" % (origin.port, i) for i in range(100)]
        modes = ("no external ACL", "null helper", "urldb helper")
        helpers = {
            # The system's python3 and a copy of the script: the helpers run as the proxy's user.
            "null helper": "%s %s" % (shutil.which("python3", path="/usr/bin:/bin") or sys.executable,
                                      shutil.copy(os.path.join(here, "null_helper.py"), work)),
            "urldb helper": "%s serve --squid --container %s --threads %d" % (urldb, dbs["a"], args.helper_threads),
        }
        proxies = {}
        try:
            for mode in modes:
                sub = os.path.join(work, mode.replace(" ", "-"))
                os.makedirs(sub)
                proxies[mode] = squid_env.Squid(sub, helpers.get(mode, ""), lists.all_hosts(), concurrency=1000,
                                                external_acl=(mode in helpers), cache_origin=True)
                wrk_rate(proxies[mode].port, urls, 2, 32)  # fills the cache, starts the helper
            rates = {mode: [] for mode in modes}
            for _ in range(args.rounds):
                for mode in modes:
                    rates[mode].append(wrk_rate(proxies[mode].port, urls, args.seconds, args.connections))
        finally:
            for squid in proxies.values():
                squid.stop()
            origin.stop()
        for mode in modes:
            print("squid, %s: %.0f requests/s (median of %s; %d connections, cached pages, ERR verdicts)"
                  % (mode, statistics.median(rates[mode]), ", ".join("%.0f" % r for r in rates[mode]),
                     args.connections))
        base = statistics.median(rates["no external ACL"])
        for mode in helpers:
            cost = 1 - statistics.median(rates[mode]) / base
            print("the %s costs squid %.1f %% of its request rate" % (mode, 100 * cost))
        own = 1 - statistics.median(rates["urldb helper"]) / statistics.median(rates["null helper"])
        print("the urldb helper against the null helper: %.1f %% of the request rate" % (100 * own))
        print("helper behind squid: %.0f lookups/s (one a request)" % statistics.median(rates["urldb helper"]))
        print("(target for the urldb helper: under 10 %; the null helper answers ERR without a lookup,\n"
              " so its cost is Squid's own for asking a helper at all)")
        print("load average: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
