"""An external ACL helper that answers ERR to every request at once, without
looking anything up: what Squid's external ACL machinery costs the proxy by
itself, the floor under any helper's cost."""

import os
import sys


def main():
    pending = b""
    while True:
        chunk = os.read(0, 65536)
        if not chunk:
            return 0
        pending += chunk
        *lines, pending = pending.split(b"\n")
        out = []
        for line in lines:
            channel, _, rest = line.partition(b" ")
            out.append(channel + b" ERR\n" if channel.isdigit() and rest else b"ERR\n")
        if out:
            os.write(1, b"".join(out))


if __name__ == "__main__":
    sys.exit(main())
