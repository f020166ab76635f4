#!/usr/bin/env bash
# Benchmarks zunk-bootstrap's extraction against gzip, pigz and a plain copy,
# and reports its peak memory and sizes. Usage: bench/bench.sh [RUNS]
# Needs: cmake, g++, libdeflate-dev, zlib1g-dev, pigz, time (/usr/bin/time).
set -euo pipefail
shopt -s inherit_errexit

RUNS=${1:-7}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SMALL_SIZE=45000000
LARGE_SIZE=180000000
MIB=1048576

die() { echo "bench: $*" >&2; exit 1; }

check_tools() {
  [[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive integer, not '$RUNS'"
  local tool
  for tool in cmake g++ gcc gzip pigz cat sync stat truncate cmp awk; do
    command -v "$tool" >/dev/null || die "$tool is missing (apt-get install -y pigz time cmake g++)"
  done
  [[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (apt-get install -y time)"
}

WORK=$(mktemp -d "${BENCH_DIR:-/tmp}/zunk-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

size_of() { stat -c %s "$1"; }
mib() { awk -v b="$1" -v m=$MIB 'BEGIN { printf "%.2f", b / m }'; }

# Writes SIZE bytes to OUT: the files in turn, again and again as needed.
make_app() {
  local out=$1 size=$2
  shift 2
  : >"$out"
  while (($(size_of "$out") < size)); do
    cat "$@" >>"$out"
  done
  truncate -s "$size" "$out"
  chmod +x "$out"
}

make_apps() {
  local cc1plus others=() name path
  cc1plus=$(gcc -print-prog-name=cc1plus)
  [[ -x $cc1plus ]] || die "cc1plus not found (is g++ installed?)"
  for name in cc1 lto1 f951 gnat1; do
    path=$(gcc -print-prog-name="$name")
    if [[ $path == /* && -x $path ]]; then others+=("$path"); fi
  done
  ((${#others[@]})) || die "no executable besides cc1plus to pad with (cc1, lto1)"
  make_app "$WORK/app45" $SMALL_SIZE "$cc1plus" "${others[@]}"
  make_app "$WORK/app180" $LARGE_SIZE "$cc1plus" "${others[@]}"
}

# Configures and builds an installer for APP in DIR; prints the build's wall
# time in seconds (configuring is left out: it is not what a release waits for).
build_installer() {
  local app=$1 dir=$2 start end
  cmake -S "$REPO" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZUNK_APP="$app" >"$dir.log" 2>&1 ||
    { tail -n 30 "$dir.log" >&2; die "configuring $dir failed"; }
  start=$EPOCHREALTIME
  cmake --build "$dir" -j2 >>"$dir.log" 2>&1 || { tail -n 30 "$dir.log" >&2; die "building $dir failed"; }
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }'
}

# A clean build also compiles our code, partly beside the compression: time
# the compression alone too, as the build runs it.
time_compression() {
  local start end
  start=$EPOCHREALTIME
  "$WORK/b45/tools/compress-payload/compress-payload" \
    "$WORK/app45" "$WORK/again.gz" "${SOURCE_DATE_EPOCH:-0}"
  end=$EPOCHREALTIME
  cmp -s "$WORK/again.gz" "$WORK/b45/cmd/zunk-bootstrap/zunk.gz" ||
    die "compress-payload gave a payload other than the build's"
  rm -f "$WORK/again.gz"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }'
}

# The contenders, each writing $1 and syncing it as our extraction does.
run_ours() { "$WORK/b45/zunk-bootstrap" --extract "$1"; }
run_gzip() { gzip -dc "$WORK/b45/cmd/zunk-bootstrap/zunk.gz" >"$1" && sync "$1"; }
run_pigz() { pigz -dc "$WORK/b45/cmd/zunk-bootstrap/zunk.gz" >"$1" && sync "$1"; }
run_cat() { cat "$WORK/app45" >"$1" && sync "$1"; }
CONTENDERS=(ours gzip pigz cat)
declare -A LABEL=([ours]="ours (--extract)" [gzip]="gzip -dc" [pigz]="pigz -dc" [cat]="cat (copy limit)")
declare -A TIMES MEDIAN MIN

# Prints the wall time of one run in microseconds; EPOCHREALTIME needs no
# fork, so nothing but the contender is timed.
time_one() {
  local name=$1 out="$WORK/out.$1" start end
  rm -f "$out"
  start=${EPOCHREALTIME/./}
  "run_$name" "$out"
  end=${EPOCHREALTIME/./}
  rm -f "$out"
  echo $((end - start))
}

time_extraction() {
  local i k n=${#CONTENDERS[@]} name
  # One untimed round warms the page cache; it also checks our output.
  run_ours "$WORK/check"
  cmp "$WORK/check" "$WORK/app45" || die "FAILED: --extract did not reproduce the application"
  rm -f "$WORK/check"
  for name in "${CONTENDERS[@]}"; do "run_$name" "$WORK/out.$name"; rm -f "$WORK/out.$name"; done
  for ((i = 0; i < RUNS; i++)); do
    for ((k = 0; k < n; k++)); do
      name=${CONTENDERS[(i + k) % n]}
      TIMES[$name]+="$(time_one "$name") "
    done
  done
  for name in "${CONTENDERS[@]}"; do
    # shellcheck disable=SC2086 # the list is split on purpose
    read -r MEDIAN[$name] MIN[$name] < <(printf '%s\n' ${TIMES[$name]} | sort -n |
      awk '{ t[NR] = $1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
                                printf "%.6f %.6f\n", m / 1e6, t[1] / 1e6 }')
  done
}

# Ours' median over NAME's, to DIGITS decimals (2 by default).
ratio() { awk -v a="${MEDIAN[ours]}" -v b="${MEDIAN[$1]}" -v d="${2:-2}" 'BEGIN { printf "%." d "f", a / b }'; }

report_extraction() {
  local name
  echo
  echo "Extraction of the 45 MB payload to $WORK ($RUNS alternating runs, fresh file, synced)"
  printf '  %-18s %10s %10s %22s\n' contender "median s" "min s" "ours' median / this"
  for name in "${CONTENDERS[@]}"; do
    printf '  %-18s %10.3f %10.3f %21s×\n' "${LABEL[$name]}" "${MEDIAN[$name]}" "${MIN[$name]}" "$(ratio "$name")"
  done
}

# Peak RSS in KiB of extracting installer DIR/zunk-bootstrap.
peak_rss() {
  /usr/bin/time -v -o "$WORK/time.txt" "$1/zunk-bootstrap" --extract "$WORK/out.rss" ||
    die "--extract failed under /usr/bin/time"
  rm -f "$WORK/out.rss"
  awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$WORK/time.txt"
}

declare -A RSS_OK
report_memory() {
  local label dir payload rss limit ok
  echo
  echo "Peak memory of --extract (limit: compressed payload + 4 MiB)"
  printf '  %-7s %12s %23s %16s %23s  %s\n' app payload "max RSS" "RSS - payload" limit ""
  for label in 45 180; do
    dir="$WORK/b$label"
    payload=$(size_of "$dir/cmd/zunk-bootstrap/zunk.gz")
    rss=$(peak_rss "$dir")
    limit=$(((payload + 4 * MIB) / 1024))
    ok=$( ((rss <= limit)) && echo within || echo OVER)
    RSS_OK[$label]="$rss KiB = $(mib $((rss * 1024))) MiB for a $(mib "$payload") MiB payload"
    RSS_OK[$label]+=" (+$(mib $((rss * 1024 - payload))) MiB): $ok"
    printf '  %-7s %8s MiB %9s KiB (%6s MiB) %12s MiB %9s KiB (%6s MiB)  %s\n' "$label MB" \
      "$(mib "$payload")" "$rss" "$(mib $((rss * 1024)))" "$(mib $((rss * 1024 - payload)))" \
      "$limit" "$(mib $((limit * 1024)))" "$ok"
  done
}

report_sizes() {
  local label dir installer payload icon code
  icon=$(size_of "$REPO/cmd/zunk-bootstrap/assets/zunk.png")
  echo
  echo "Installer sizes (target for our code: <= 1 MiB)"
  printf '  %-8s %22s %22s %18s %22s\n' app installer payload icon "our code"
  for label in 45 180; do
    dir="$WORK/b$label"
    installer=$(size_of "$dir/zunk-bootstrap")
    payload=$(size_of "$dir/cmd/zunk-bootstrap/zunk.gz")
    code=$((installer - payload - icon))
    printf '  %-8s %11s (%6s MiB) %11s (%6s MiB) %8s (%4s MiB) %11s (%6s MiB)\n' "$label MB" \
      "$installer" "$(mib "$installer")" "$payload" "$(mib "$payload")" "$icon" "$(mib "$icon")" \
      "$code" "$(mib "$code")"
  done
  CODE=$code
  PAYLOAD45=$(size_of "$WORK/b45/cmd/zunk-bootstrap/zunk.gz")
  GZIP9=$(gzip -9 -c "$WORK/app45" | wc -c)
  GZIP9_DIFF=$(awk -v p="$PAYLOAD45" -v g="$GZIP9" 'BEGIN { printf "%+.2f", (p - g) * 100 / g }')
  echo "  45 MB payload: $PAYLOAD45 bytes ($(mib "$PAYLOAD45") MiB) vs gzip -9: $GZIP9 bytes" \
    "($(mib "$GZIP9") MiB), $GZIP9_DIFF%"
}

secs() { printf '%.3f' "${MEDIAN[$1]}"; }
verdict() { awk -v x="$1" -v lim="$2" 'BEGIN { print (x <= lim ? "met" : "MISSED") }'; }

report_summary() {
  local vs_gzip vs_pigz vs_cat
  vs_gzip=$(ratio gzip 3) vs_pigz=$(ratio pigz 3) vs_cat=$(ratio cat)
  cat <<EOF

----- summary -----
zunk-bootstrap benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')
Machine: $(grep -c '^processor' /proc/cpuinfo) CPUs, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
Application: ${SMALL_SIZE} bytes (cc1plus padded), payload $PAYLOAD45 bytes (gzip -9: $GZIP9, $GZIP9_DIFF%)
Clean build (cmake --build -j2) of the 45 MB installer: ${BUILD45} s (compression alone: ${COMPRESS45} s);
  of the 180 MB one: ${BUILD180} s
Extraction, median of $RUNS alternating runs, synced file:
  ours $(secs ours) s, gzip -dc $(secs gzip) s, pigz -dc $(secs pigz) s, cat $(secs cat) s
  ours / gzip -dc = ${vs_gzip}× (target <= 0.650×: $(verdict "$(ratio gzip 6)" 0.65))
  ours / pigz -dc = ${vs_pigz}× (target <= 1.000×: $(verdict "$(ratio pigz 6)" 1.00))
  ours / cat      = ${vs_cat}× (the copy limit)
Peak RSS of --extract (target <= compressed payload + 4 MiB, about equal for both):
  45 MB app:  ${RSS_OK[45]}
  180 MB app: ${RSS_OK[180]}
Our code in the installer: $CODE bytes ($(mib "$CODE") MiB) (target <= 1 MiB: $(verdict "$CODE" $MIB))
-------------------
EOF
}

main() {
  check_tools
  echo "Working in $WORK"
  echo "Making the 45 MB and 180 MB applications..."
  make_apps
  echo "Building the installers..."
  BUILD45=$(build_installer "$WORK/app45" "$WORK/b45")
  COMPRESS45=$(time_compression)
  echo "  45 MB installer: cmake --build took $BUILD45 s (the compression alone: $COMPRESS45 s)"
  BUILD180=$(build_installer "$WORK/app180" "$WORK/b180")
  echo "  180 MB installer: cmake --build took $BUILD180 s"
  time_extraction
  report_extraction
  report_memory
  report_sizes
  report_summary
}

main
