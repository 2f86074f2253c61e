"""`urldb serve --squid` behind a real Squid: denials and passes, a load
of concurrent clients, and database swaps under load (one of them a
damaged container). Exits 77 (skipped) when Squid is not installed.

URLDB_SQUID_LOAD sets the number of requests of the load phase (20,000 by
default); URLDB_SQUID_KEEP=1 keeps the work folder (Squid's logs) of a
failed run."""

import argparse
import os
import random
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
import squid_env  # noqa: E402

def expected_status(db, url):
    return 403 if lists.verdict(db, url) == "block" else 200


def url_mix(port, letters, count, rng):
    """`count` URLs, half of them blocked by some database of `letters`."""
    urls = []
    for i in range(count):
        if i % 2:
            letter = rng.choice(letters)
            n = rng.randrange(lists.HOSTS_PER_SET)
            host = rng.choice(["", "", "sub.", "ok."]) + "%s%d.test" % (letter, n)
        else:
            host = rng.choice(["clean.test", "www.clean.test"])
        path = rng.choice(["/", "/page/%d" % i])
        urls.append("http://%s:%d%s" % (host, port, path))
    return urls


def run_clients(proxy_port, next_url, clients, judge, stamp=lambda: None):
    """Sends the URLs next_url() gives (until it gives None) from `clients`
    threads; judge(url, status, body, before, after) checks each answer,
    with stamp() taken before the request and after its answer. Returns the
    requests that got no answer."""
    lock = threading.Lock()
    errors = []

    def client():
        proxy = squid_env.ProxyClient(proxy_port)
        while True:
            with lock:
                url = next_url()
            if url is None:
                break
            before = stamp()
            try:
                status, body = proxy.get(url)
            except Exception as e:  # noqa: BLE001 — every lost answer is reported
                with lock:
                    errors.append("%s: %s" % (url, e))
                continue
            judge(url, status, body, before, stamp())
        proxy.close()

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


def feed(urls, stop=None):
    """next_url for run_clients: the URLs in order (round and round until
    `stop` is set, when one is given)."""
    cursor = [0]

    def next_url():
        if stop is None and cursor[0] >= len(urls):
            return None
        if stop is not None and stop.is_set():
            return None
        url = urls[cursor[0] % len(urls)]
        cursor[0] += 1
        return url
    return next_url


def helper_pids(container):
    out = subprocess.run(["pgrep", "-f", "serve --squid --container " + container],
                         stdout=subprocess.PIPE, text=True).stdout
    return [int(p) for p in out.split()]


def helper_stats(squid, container):
    """The helpers' newest statistics line in Squid's cache.log after SIGUSR1
    (Squid logs its helpers' standard error there), or None."""
    before = squid.log_text().count("urldb: serve: lookups")
    for pid in helper_pids(container):
        os.kill(pid, signal.SIGUSR1)
    deadline = time.time() + 5
    while time.time() < deadline:
        lines = [l for l in squid.log_text().splitlines() if "urldb: serve: lookups" in l]
        if len(lines) > before:
            return lines[-1].split("urldb: serve: ", 1)[1]
        time.sleep(0.05)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--urldb", required=True)
    args = parser.parse_args()
    if squid_env.SQUID is None:
        print("squid tests skipped: squid is not installed (apt-get install squid)")
        return 77
    load = int(os.environ.get("URLDB_SQUID_LOAD", "20000"))
    work = tempfile.mkdtemp(prefix="urldb-squid-")
    origin = squid = None
    try:
        dbs = lists.compile_lists(args.urldb, work)
        live = os.path.join(work, "live.urldb")
        shutil.copy(dbs["a"], live)
        shutil.copy(dbs["a"] + ".map", live + ".map")
        helper = "%s serve --squid --container %s --threads 4 --watch 100 --stats" % (os.path.abspath(args.urldb), live)
        origin = squid_env.Origin()
        squid = squid_env.Squid(work, helper, lists.all_hosts())
        port = origin.port
        proxy = squid_env.ProxyClient(squid.port)

        # Denials carry the helper's message; exceptions and unlisted URLs pass.
        for url, want in [("http://a1.test:%d/x" % port, 403), ("http://sub.a2.test:%d/" % port, 403),
                          ("http://ok.a0.test:%d/page" % port, 200), ("http://clean.test:%d/" % port, 200),
                          ("http://b1.test:%d/" % port, 200)]:
            status, body = proxy.get(url)
            check(status == want, "%s: status %d, expected %d" % (url, status, want))
            if want == 403:
                check(squid_env.DENIED_MARK + " blocked by" in body, "%s: the denial page lacks the helper's message" % url)
            else:
                check(body.startswith("origin "), "%s: not the origin's page" % url)
        # Tunnels (CONNECT, as for HTTPS) are judged on their host.
        for host, want in [("a1.test", 403), ("sub.a2.test", 403), ("ok.a0.test", 200), ("clean.test", 200)]:
            status = proxy.connect("%s:%d" % (host, port))
            check(status == want, "CONNECT %s: status %d, expected %d" % (host, status, want))
        proxy.close()

        # Load: every answer is the expected one, none lost.
        rng = random.Random(7)
        urls = url_mix(port, "a", load, rng)
        wrong = []
        lock = threading.Lock()

        def judge_a(url, status, body, sent, got):
            if status != expected_status("a", url):
                with lock:
                    wrong.append("%s: %d" % (url, status))

        started = time.monotonic()
        lost = run_clients(squid.port, feed(urls), 32, judge_a)
        seconds = time.monotonic() - started
        check(not lost, "%d requests lost, e.g. %s" % (len(lost), lost[:3]))
        check(not wrong, "%d wrong answers, e.g. %s" % (len(wrong), wrong[:3]))
        print("load: %d requests from 32 clients in %.1f s (%.0f per second)" % (load, seconds, load / seconds), flush=True)
        stats = helper_stats(squid, live)
        check(bool(stats), "no statistics line from the helper after SIGUSR1")
        if stats:
            print("helper after the load:", stats, flush=True)

        # Swaps under load: b, a damaged container, c (announced with SIGHUP), d.
        # An answer must be the verdict of a database current at some time
        # between the request's sending and its answer; a swap's epoch
        # starts when the file is replaced, before the helper takes it up,
        # so the epoch before the sending one counts too.
        plan = [("b", False), (None, False), ("c", True), ("d", False)]
        epochs = ["a"]  # the database of each epoch; a damaged file keeps the one before
        epoch = [0]
        mixed = []

        def judge_swap(url, status, body, before, after):
            allowed = {epochs[e] for e in range(max(0, before - 1), after + 1)}
            if status not in {expected_status(db, url) for db in allowed}:
                with lock:
                    mixed.append("%s: %d (databases %s)" % (url, status, sorted(allowed)))

        stop = threading.Event()
        swap_urls = url_mix(port, "abcd", 50000, random.Random(11))
        swap_errors = []

        def swap_load():
            swap_errors.extend(run_clients(squid.port, feed(swap_urls, stop), 16, judge_swap, lambda: epoch[0]))

        loader = threading.Thread(target=swap_load)
        loader.start()
        time.sleep(1.0)
        probe = squid_env.ProxyClient(squid.port)
        for letter, announce in plan:
            tmp = live + ".new"
            if letter is None:
                lists.write_damaged(dbs["a"], tmp)
            else:
                shutil.copy(dbs[letter] + ".map", live + ".map")
                shutil.copy(dbs[letter], tmp)
            epochs.append(letter if letter else epochs[-1])
            epoch[0] += 1
            os.replace(tmp, live)
            if announce:
                for pid in helper_pids(live):
                    os.kill(pid, signal.SIGHUP)
            if letter is None:
                time.sleep(1.0)
                continue
            deadline = time.time() + 20
            probe_url = "http://%s3.test:%d/" % (letter, port)
            while time.time() < deadline and probe.get(probe_url)[0] != 403:
                time.sleep(0.05)
            check(probe.get(probe_url)[0] == 403, "database %s did not take over within 20 s" % letter)
            time.sleep(0.5)
        stop.set()
        loader.join()
        check(not swap_errors, "%d requests lost during swaps, e.g. %s" % (len(swap_errors), swap_errors[:3]))
        check(not mixed, "%d answers from neither database, e.g. %s" % (len(mixed), mixed[:3]))
        check("reload failed" in squid.log_text(), "the damaged container was not reported on standard error")
        stats = helper_stats(squid, live)
        if stats:
            print("helper after the swaps (since its start):", stats, flush=True)

        # After the last swap only the new database's verdicts appear.
        final = url_mix(port, "abcd", 2000, random.Random(13))
        stale = []

        def judge_d(url, status, body, sent, got):
            if status != expected_status("d", url):
                with lock:
                    stale.append("%s: %d" % (url, status))

        lost = run_clients(squid.port, feed(final), 16, judge_d)
        check(not lost and not stale, "after the last swap: %d lost, %d not database d's verdict, e.g. %s"
              % (len(lost), len(stale), stale[:3]))
        probe.close()

        # No helper died on the way (Squid would have started another) and no
        # sanitizer spoke up.
        log = squid.log_text().splitlines()
        deaths = [l for l in log if "#Hlpr" in l and "exited" in l]
        reports = [l for l in log if "Sanitizer" in l or "runtime error:" in l]
        check(not deaths, "helpers exited while Squid ran: %s" % deaths[:3])
        check(not reports, "sanitizer reports from the helper: %s" % reports[:3])
    finally:
        if squid:
            squid.stop()
        if origin:
            origin.stop()
        if checks.failed and squid:
            print("cache.log tail:\n" + squid.log_tail(), flush=True)
        if checks.failed and os.environ.get("URLDB_SQUID_KEEP"):
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
