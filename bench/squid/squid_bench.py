"""Throughput of `urldb serve --squid`, alone and behind Squid.

1. The helper alone: lookups per second over a pipe (URLs half blocked,
   channel IDs as Squid sends them).
2. Squid's request rate, measured with wrk (Debian package wrk) through the
   proxy, with the helper as an external ACL on every request (no verdict
   caching: ttl=0) and with no external ACL at all; the ratio is what the
   helper costs the proxy.

usage: python3 bench/squid/squid_bench.py --urldb build/release/urldb [--seconds 10]
"""

import argparse
import os
import re
import shutil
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


def wrk_rate(proxy_port, url, seconds, connections):
    script = tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False)
    script.write('wrk.path = "%s"\nwrk.headers["Host"] = "%s"\n' % (url, url.split("/")[2]))
    script.close()
    try:
        out = subprocess.run(["wrk", "-t", "2", "-c", str(connections), "-d", "%ds" % seconds, "-s", script.name,
                              "http://127.0.0.1:%d/" % proxy_port],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    finally:
        os.unlink(script.name)
    m = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    if not m:
        raise RuntimeError("wrk said: " + out)
    return float(m.group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--urldb", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--lookups", type=int, default=200000)
    args = parser.parse_args()
    urldb = os.path.abspath(args.urldb)
    if squid_env.SQUID is None or shutil.which("wrk") is None:
        print("squid benchmark skipped: needs squid and wrk (apt-get install squid wrk)")
        return 0
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    work = tempfile.mkdtemp(prefix="urldb-squid-bench-")
    try:
        dbs = lists.compile_lists(urldb, work)
        for threads in (1, 4):
            rate = helper_alone(urldb, dbs["a"], args.lookups, threads)
            print("helper alone, %d thread%s: %.0f lookups/s" % (threads, "" if threads == 1 else "s", rate))
        origin = squid_env.Origin()
        rates = {}
        for mode in ("no external ACL", "urldb helper"):
            sub = os.path.join(work, mode.replace(" ", "-"))
            os.makedirs(sub)
            helper = "%s serve --squid --container %s --threads 4" % (urldb, dbs["a"])
            squid = squid_env.Squid(sub, helper, lists.all_hosts(), concurrency=1000,
                                    external_acl=(mode == "urldb helper"))
            try:
                url = "http://clean.test:%d/page" % origin.port
                wrk_rate(squid.port, url, 2, 32)  # warm up
                rates[mode] = wrk_rate(squid.port, url, args.seconds, 32)
            finally:
                squid.stop()
            print("squid, %s: %.0f requests/s (32 connections, ERR verdicts reach the origin)" % (mode, rates[mode]))
        origin.stop()
        cost = 1 - rates["urldb helper"] / rates["no external ACL"]
        print("the helper costs squid %.1f %% of its request rate (target: under 10 %%)" % (100 * cost))
        print("load average: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
