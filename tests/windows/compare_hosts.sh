#!/usr/bin/env bash
# Runs the same messages with the same options through zelhost.exe under Wine
# (the component by COM) and through the native zelmail, and compares exit
# statuses, standard output and output files (boundaries normalised, since
# they carry the time and a random number) and traces byte for byte.
#
#   compare_hosts.sh ZELHOST_EXE SOURCE_DIR WORK_DIR
#
# ZELMAIL_NATIVE names the native program (skipped, status 77, without it);
# ZEL_WINE_RUN the Wine wrapper; ZEL_CORPUS_DIR the shared corpus (default
# SOURCE_DIR/../shared/corpus, used when present). Every message is
# compared, not only ASCII ones: Wine's ANSI code page 1252 maps each byte to
# one UTF-16 character and back, so the component's conversions lose nothing.
# The options stay ASCII: Wine hands a program its arguments converted from
# the Unix locale's UTF-8.
set -u
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --one ]; then
  # Worker: one message with one option set. Prints a line for a difference.
  shift
  exe=$1 work=$2 id=$3 message=$4 set=$5
  dir=$work/$id
  mkdir -p "$dir"
  winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
  case $set in
    stdout) args=(--mark M1 --cert-text "Checked by zel." --drop '*.exe' --trace @TRACE@ @IN@) ;;
    file) args=(-o @OUT@ --drop-html --drop '*.[tT][xX][tT]' --cert-text Checked --cert-charset utf-8
                --flag --header Subject: --header Content-Type: --trace @TRACE@ @IN@) ;;
    declined) args=(--dry-run --no-extract --no-certify --mark X --header From: --trace @TRACE@ @IN@) ;;
    nohost) args=(--no-host -o @OUT@ @IN@) ;;
    scan) args=(--scan @SCAN@ --drop '*.gif' --cert-text C --trace @TRACE@ @IN@) ;;
    scanfail) args=(-o @OUT@ --scan "@SCAN@ fail" --trace @TRACE@ @IN@) ;;
    usage) args=(--dry-run -o @OUT@ @IN@) ;;
    device) args=(-o @NULL@ --drop-html --cert-text C --trace @TRACE@ @IN@) ;;
    stdin) args=(--mark M --drop '*.exe' --cert-text C --trace @TRACE@ -) ;;
    same) args=(--trace @IN@ -o @OUT@ @IN@) ;;
    missing) args=(-o @OUT@ --trace @TRACE@ @IN@.missing) ;;
  esac
  run() {  # run SIDE PROGRAM...: with the side's own paths in place of @...@
    local side=$1; shift
    local in=$message out=$dir/$side.out trace=$dir/$side.trace scan=$here/parity_scanner.sh
    local null=/dev/null stdin=/dev/null
    # Named twice, the input must come to no harm: a copy of its own, to check.
    [ "$set" = same ] && { cp "$message" "$dir/$side.in"; in=$dir/$side.in; }
    if [ "$side" = w ]; then
      in=$(winpath "$in") out=$(winpath "$out") trace=$(winpath "$trace")
      scan=$(winpath "$(dirname "$exe")/parity_scanner.exe") null=NUL
    fi
    [ "$set" = stdin ] && stdin=$message
    local a=() x
    for x in "${args[@]}"; do
      x=${x//@IN@/"$in"}; x=${x//@OUT@/"$out"}; x=${x//@TRACE@/"$trace"}; x=${x//@SCAN@/"$scan"}
      x=${x//@NULL@/"$null"}
      a+=("$x")
    done
    "$@" "${a[@]}" >"$dir/$side.stdout" 2>"$dir/$side.stderr" <"$stdin"
    echo $? >"$dir/$side.status"
  }
  run n "$ZELMAIL_NATIVE"
  ZEL_WINE_STDIN=1 run w "$ZEL_WINE_RUN" "$exe"
  normalize() { sed -E 's/=======ZELMAIL-[0-9A-F]{8,}=======/=======ZELMAIL-BOUNDARY=======/g' "$1"; }
  # The engine tells the native host what it cut on its own; the component has
  # no such call through COM, so those trace lines are the native host's alone.
  uncut() { grep -v '^{"event":"cut",' "$1"; }
  # Nor has the Windows host types by content or archives (it opens
  # winmail.dat files only): those facts and the members' lines are stripped
  # from both traces.
  untyped() {
    grep -v '^{"event":"member",' "$1" |
      sed -E 's/,"type":"[^"]*"//; s/,"mismatch":\[[^]]*\]//; s/,"container":\{[^{}]*\}//' |
      # A verdict names the scan command, which each system spells its own way.
      sed -E '/^\{"verdict":/s/[^ ,()"]*parity_scanner[^ ,()"]*/parity_scanner/g'
  }
  differ() { echo "DIFFER $set $message: $1 (see $dir)"; }
  cmp -s "$dir/n.status" "$dir/w.status" ||
    differ "status $(cat "$dir/n.status") vs $(cat "$dir/w.status")"
  cmp -s <(normalize "$dir/n.stdout") <(normalize "$dir/w.stdout") || differ "standard output"
  [ "$set" = same ] && for side in n w; do
    [ "$(cat "$dir/$side.status")" = 64 ] || differ "$side: a trace over the input is no usage error"
    cmp -s "$message" "$dir/$side.in" || differ "$side changed the input it was told to trace into"
  done
  for f in out trace; do
    [ -e "$dir/n.$f" ] || [ -e "$dir/w.$f" ] || continue
    native=$dir/n.$f
    [ "$f" = trace ] && { uncut "$native" >"$dir/n.trace.uncut"; native=$dir/n.trace.uncut; }
    windows=$dir/w.$f
    if [ "$f" = trace ]; then
      untyped "$native" >"$dir/n.trace.untyped"; native=$dir/n.trace.untyped
      untyped "$windows" >"$dir/w.trace.untyped"; windows=$dir/w.trace.untyped
    fi
    cmp -s <(normalize "$native") <(normalize "$windows") || differ "$f"
  done
  exit 0
fi

exe=$1 src=$2 work=$3
if [ -z "${ZELMAIL_NATIVE:-}" ] || [ ! -x "$ZELMAIL_NATIVE" ]; then
  echo "ZELMAIL_NATIVE names no native zelmail; comparison skipped"
  exit 77
fi
: "${ZEL_WINE_RUN:?}"
export ZELMAIL_NATIVE ZEL_WINE_RUN
corpus=${ZEL_CORPUS_DIR:-$src/../shared/corpus}
rm -rf "$work"
mkdir -p "$work"

jobs=$work/jobs
: >"$jobs"
n=0
add() { n=$((n + 1)); printf '%s\t%s\t%s\n' "$n" "$1" "$2" >>"$jobs"; }
for m in "$src"/tests/data/messages/*.eml "$src"/tests/data/sample/*.eml "$src"/tests/data/host/*.eml; do
  [ -f "$m" ] || continue
  for set in stdout file declined nohost scan scanfail; do add "$m" "$set"; done
done
add "$src/tests/data/messages/plain.eml" usage
add "$src/tests/data/messages/plain.eml" missing
add "$src/tests/data/messages/plain.eml" same
for m in "$src"/tests/data/sample/*.eml "$src"/tests/data/host/*.eml; do
  add "$m" device
  add "$m" stdin
done
messages=$(grep -c . "$jobs")
if [ -d "$corpus" ]; then
  while IFS= read -r -d '' m; do
    add "$m" stdout
    add "$m" file
  done < <(find "$corpus" -type f ! -name INDEX.tsv ! -name '*.md' -print0 | sort -z)
fi
echo "comparing $n runs ($messages on the repository's messages)"

parallel=$(nproc 2>/dev/null || echo 2)
report=$work/report
tr '\t\n' '\0\0' <"$jobs" |
  xargs -0 -n 3 -P "$parallel" "$0" --one "$exe" "$work" >"$report"
if [ -s "$report" ]; then
  sort "$report" | head -50
  echo "$(grep -c . "$report") differences in $n runs"
  exit 1
fi
echo "all $n runs agree"
