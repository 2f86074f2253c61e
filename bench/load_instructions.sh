#!/usr/bin/env bash
# Instructions of one kind-5 load through the module and the production
# host, counted by callgrind, split between the module, the host, the C
# library's allocator and the rest: steady figures where wall time swings
# with the machine's load.
#
#   bash bench/load_instructions.sh [BUILD_DIR] [MODULE]
#
# BUILD_DIR defaults to build/release; MODULE (another build's liburldb.so,
# to compare) to BUILD_DIR's own. URLDB_BENCH_CONTAINER names a container
# file to load instead of the embedded one. Runs BM_Kind5LoadOtherModule
# of bench_host_memory_bench over MODULE (a warm-up load and one timed
# load, production host) with collection on inside ModuleHost::load only. Exits 3 (with one line) when
# valgrind or python3 is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
module=${2:-$build/liburldb.so}
for tool in valgrind python3; do
  if ! command -v $tool >/dev/null; then echo "load_instructions: $tool is not installed"; exit 3; fi
done
out=$(mktemp)
trap 'rm -f "$out"' EXIT
URLDB_BENCH_OTHER_MODULE=$module valgrind --tool=callgrind --callgrind-out-file="$out" \
  --toggle-collect='urldb::hosting::ModuleHost::load(int)' \
  "$build/bench_host_memory_bench" --benchmark_filter='^BM_Kind5LoadOtherModule/' \
  --benchmark_min_time=0 >/dev/null 2>&1
python3 - "$out" "$module" <<'EOF'
import os, re, sys
path, module = sys.argv[1], sys.argv[2]
names = {"ob": {}, "fn": {}}
def name(kind, text):
    m = re.match(r"\((\d+)\)(?: (.*))?", text)
    if not m:
        return text
    if m.group(2) is not None:
        names[kind][m.group(1)] = m.group(2)
    return names[kind].get(m.group(1), text)
exclusive, calls = {}, {}
ob = fn = None
cfn = None
after_calls = False
for line in open(path):
    line = line.rstrip("\n")
    if line.startswith("ob="):
        ob = name("ob", line[3:])
    elif line.startswith("fn="):
        fn = name("fn", line[3:])
    elif line.startswith("cob="):
        name("ob", line[4:])
    elif line.startswith("cfn="):
        cfn = name("fn", line[4:])
    elif line.startswith("calls="):
        calls[cfn] = calls.get(cfn, 0) + int(line[6:].split()[0])
        after_calls = True
    elif line and (line[0].isdigit() or line[0] in "+-*"):
        parts = line.split()
        if after_calls:
            after_calls = False
        elif len(parts) >= 2 and ob is not None:
            exclusive[ob] = exclusive.get(ob, 0) + int(parts[1])
loads = calls.get("urldb::hosting::ModuleHost::load(int)", 0) or 2
requests = sum(v for k, v in calls.items() if k in ("malloc", "free", "realloc", "cfree"))
groups = {"module": 0, "host": 0, "allocator (libc)": 0, "other": 0}
for ob, cost in exclusive.items():
    if os.path.basename(ob) == os.path.basename(module):
        groups["module"] += cost
    elif ob.endswith("bench_host_memory_bench"):
        groups["host"] += cost
    elif "libc.so" in ob:
        groups["allocator (libc)"] += cost
    else:
        groups["other"] += cost
total = sum(groups.values())
print(f"instructions per kind-5 load ({loads} loads counted, {requests / loads:.0f} memory calls each):")
for group, cost in groups.items():
    per = cost / loads
    print(f"  {group:18s} {per:12,.0f}  {100 * cost / total if total else 0:5.1f} %"
          + (f"  {per / (requests / loads):6.1f} a call" if requests else ""))
print(f"  {'total':18s} {total / loads:12,.0f}")
EOF
