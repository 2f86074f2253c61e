"""The filter lists the Squid tests compile, and the verdict each gives.

Database "a" blocks the hosts a0.test to a9.test and their subdomains,
except ok.a0.test and its subdomains (an exception); "b", "c" and "d" block
their own letters' hosts the same way. clean.test is never blocked. (Host
rules only: the URLs Squid hands over carry the origin's port, and a filter
such as ||host/path does not match across a port.)"""

import os
import subprocess

HOSTS_PER_SET = 10
SETS = "abcd"


def list_text(name):
    lines = ["! urldb squid test list " + name]
    lines += ["||%s%d.test^" % (name, i) for i in range(HOSTS_PER_SET)]
    lines.append("@@||ok.%s0.test^" % name)
    return "\n".join(lines) + "\n"


def verdict(name, url):
    """'block' or 'pass' for URL under database `name`."""
    rest = url.split("://", 1)[1]
    host = rest.split("/", 1)[0].split(":", 1)[0]
    label = host.split(".")[-2] if host.count(".") >= 1 else ""
    blocked = any(label == "%s%d" % (name, i) for i in range(HOSTS_PER_SET)) and host.endswith(".test")
    exception = host == "ok.%s0.test" % name or host.endswith(".ok.%s0.test" % name)
    return "block" if blocked and not exception else "pass"


def all_hosts():
    hosts = ["clean.test", "www.clean.test"]
    for name in SETS:
        for i in range(HOSTS_PER_SET):
            hosts += ["%s%d.test" % (name, i), "sub.%s%d.test" % (name, i), "ok.%s%d.test" % (name, i)]
        hosts.append("www.ok.%s0.test" % name)
    return hosts


def compile_list(urldb, workdir, name, text):
    """Compiles filter list `text`; returns the container's path."""
    source = os.path.join(workdir, "list-%s.txt" % name)
    with open(source, "w") as f:
        f.write(text)
    target = os.path.join(workdir, "db-%s.urldb" % name)
    run = subprocess.run([urldb, "compile", "--adblock", source, "--out", target],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        raise RuntimeError("urldb compile failed for list %s: %s" % (name, run.stdout))
    return target


def compile_lists(urldb, workdir):
    """Compiles every list; returns {name: container path}."""
    return {name: compile_list(urldb, workdir, name, list_text(name)) for name in SETS}


def write_damaged(source, target):
    """Writes to `target` the container at `source` with its middle byte
    flipped: a file in the right place that does not read."""
    with open(source, "rb") as f:
        damaged = bytearray(f.read())
    damaged[len(damaged) // 2] ^= 0xFF
    with open(target, "wb") as f:
        f.write(damaged)
