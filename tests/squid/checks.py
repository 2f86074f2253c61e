"""The pass/fail tally of a Squid test script: check() records one check
(printing what failed), report() prints "N passed, M failed" and gives the
script's exit code."""

passed = failed = 0


def check(ok, what):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print("FAILED:", what, flush=True)


def report():
    print("%d passed, %d failed" % (passed, failed), flush=True)
    return 1 if failed else 0
