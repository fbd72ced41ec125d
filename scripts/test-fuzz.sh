#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each of them for a short fixed time.
#   scripts/test-fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET]
# Seeds come from tests/data and, when present, ../shared/corpus; the inputs
# that libFuzzer finds stay in BUILD_DIR/corpus for the next run. A crash
# leaves its input in BUILD_DIR/crashes and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/fuzz}
seconds=${2:-25}
jobs=$(nproc 2>/dev/null || echo 2)
targets="pass_fuzzer decoder_fuzzer content_type_fuzzer header_block_fuzzer member_fuzzer"

scripts/setup.sh build fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEL_SANITIZE=ON -DZEL_FUZZ=ON -DZEL_WERROR=ON -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets

corpus_dir=$root/../shared/corpus
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds" "$build/crashes"
python3 - "$root/tests/data" "$corpus_dir" "$seeds" "$root/tests/tools" <<'PY'
# Seeds for each target from the sample messages: whole messages for the
# pass and the header reader, Content-Type values, and bodies behind a
# decoder-choosing prefix for the decoders; small archives and a winmail.dat
# behind a reader-choosing byte for the member readers.
import gzip, io, os, re, sys, hashlib, tarfile, zipfile
data_dir, corpus_dir, out = sys.argv[1:4]
sys.path.insert(0, sys.argv[4])
import tnef_writer
files = []
for top in (data_dir, corpus_dir):
    for d, _, names in os.walk(top):
        files += [os.path.join(d, n) for n in sorted(names)]
def put(target, blob):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    name = hashlib.sha1(blob).hexdigest()
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(blob)
ctype = re.compile(rb"^content-type:([^\r\n]*(?:\r?\n[ \t][^\r\n]*)*)", re.I | re.M)
for path in files:
    blob = open(path, "rb").read()
    if len(blob) > 256 * 1024:
        continue
    put("pass_fuzzer", blob)
    put("header_block_fuzzer", blob[:4096])
    for m in ctype.finditer(blob):
        put("content_type_fuzzer", b"\x01" + re.sub(rb"\r?\n", b"", m.group(1)))
    lower = blob.lower()
    body = blob.split(b"\n\n", 1)[-1][:16384]
    if b"base64" in lower:
        put("decoder_fuzzer", b"\x00\x17\x2a" + body)
    if b"quoted-printable" in lower:
        put("decoder_fuzzer", b"\x01\x17\x2a" + body)
    if b"=ybegin " in lower:
        put("decoder_fuzzer", b"\x05\x17\x2a" + blob[lower.find(b"=ybegin "):][:16384])
    if b"begin " in lower:
        put("decoder_fuzzer", b"\x02\x17\x2a" + blob[lower.find(b"begin "):][:16384])
members = [("docs/a.txt", b"words " * 50), ("run.exe", b"MZ" + bytes(200))]
z = io.BytesIO()
with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as f:
    for name, data in members:
        f.writestr(name, data)
put("member_fuzzer", b"\x00" + z.getvalue())
t = io.BytesIO()
with tarfile.open(fileobj=t, mode="w") as f:
    for name, data in members:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        f.addfile(info, io.BytesIO(data))
put("member_fuzzer", b"\x02" + t.getvalue())
put("member_fuzzer", b"\x03" + gzip.compress(t.getvalue()))
put("member_fuzzer", b"\x06" + tnef_writer.winmail([("A.TXT", "a long name.txt", b"words"),
                                                     ("Z.ZIP", "z.zip", z.getvalue())]))
PY

status=0
pids=()
for t in $targets; do
  mkdir -p "$build/corpus/$t"
  (
    cd "$build"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "tests/fuzz/$t" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="crashes/$t-" "corpus/$t" "seeds/$t" \
      >"$t.log" 2>&1
  ) &
  pids+=($!)
done
i=0
for t in $targets; do
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log")
    echo "$t: clean, ${runs:-?} runs in ${seconds}s"
  else
    echo "$t: FAILED (log: $build/$t.log)"
    tail -40 "$build/$t.log"
    status=1
  fi
  i=$((i + 1))
done
exit $status
