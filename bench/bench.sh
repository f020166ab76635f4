#!/usr/bin/env bash
# Benchmarks zunk-bootstrap's extraction against gzip, pigz, bgzip and a plain
# copy, and reports its peak memory (on 2 and on 8 threads, and on the zlib
# path a ready gzip -9 payload takes), sizes and the build's compression time.
# Usage: bench/bench.sh [RUNS]
# Needs: cmake, g++, libdeflate-dev, zlib1g-dev (the build's), and
# pigz, time (/usr/bin/time), tabix (bgzip), libdeflate-tools (libdeflate-gzip).
set -euo pipefail
shopt -s inherit_errexit

RUNS=${1:-7}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SMALL_SIZE=45000000
LARGE_SIZE=180000000
APPS=(45 180)
MIB=1048576
# The most our code may add to the installer: 1.25 MiB.
CODE_LIMIT=$((MIB * 5 / 4))
INSTALL_HINT="apt-get install -y pigz time tabix libdeflate-tools cmake g++ libdeflate-dev zlib1g-dev"

die() { echo "bench: $*" >&2; exit 1; }

check_tools() {
  [[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive integer, not '$RUNS'"
  local tool
  for tool in cmake g++ gcc gzip pigz bgzip libdeflate-gzip taskset cat sync stat truncate cmp awk; do
    command -v "$tool" >/dev/null || die "$tool is missing ($INSTALL_HINT)"
  done
  [[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (apt-get install -y time)"
}

WORK=$(mktemp -d "${BENCH_DIR:-/tmp}/zunk-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

size_of() { stat -c %s "$1"; }
mib() { awk -v b="$1" -v m=$MIB 'BEGIN { printf "%.2f", b / m }'; }
# Seconds since START (an EPOCHREALTIME), to one decimal.
since() { awk -v s="$1" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f", e - s }'; }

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

# The applications, and a BGZF copy of each for bgzip.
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
  for name in "${APPS[@]}"; do
    bgzip -@ 2 -c "$WORK/app$name" >"$WORK/app$name.bgz" || die "bgzip of app$name failed"
  done
  # A ready payload that is not indexed, for the installer's zlib path.
  gzip -9 -c "$WORK/app45" >"$WORK/app45.gz9"
}

# Configures and builds an installer for APP in DIR; prints the build's wall
# time in seconds (configuring is left out: it is not what a release waits for).
build_installer() {
  local app=$1 dir=$2 start
  cmake -S "$REPO" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZUNK_APP="$app" >"$dir.log" 2>&1 ||
    { tail -n 30 "$dir.log" >&2; die "configuring $dir failed"; }
  start=$EPOCHREALTIME
  cmake --build "$dir" -j2 >>"$dir.log" 2>&1 || { tail -n 30 "$dir.log" >&2; die "building $dir failed"; }
  since "$start"
}

# Installers for the measurements only, in one more build tree: the build's
# payloads decoded on exactly 2 and 8 threads (ZUNK_TEST_DECODE_THREADS),
# named peak-APP-THREADS, and the gzip -9 payload of the 45 MB application,
# which the installer reads with zlib, named zlib45. Each only links again
# (and compiles the decoder again when the threads change).
build_measured_installers() {
  local dir="$WORK/bm" app threads
  measured() {
    cmake -S "$REPO" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZUNK_PAYLOAD="$1" \
      -DZUNK_TEST_DECODE_THREADS="$2" >>"$dir.log" 2>&1 &&
      cmake --build "$dir" -j2 --target zunk-bootstrap >>"$dir.log" 2>&1 &&
      cp "$dir/zunk-bootstrap" "$WORK/$3" ||
      { tail -n 30 "$dir.log" >&2; die "building the installer $3 failed"; }
  }
  for threads in 2 8; do
    for app in "${APPS[@]}"; do measured "$(payload "$app")" "$threads" "peak-$app-$threads"; done
  done
  measured "$WORK/app45.gz9" "" zlib45
}

# A clean build also compiles our code, partly beside the compression: time
# the compression of the 45 MB application alone too, as the build runs it
# (on every CPU), and on one thread; both must give the build's payload.
time_compression() {
  local threads=("$@") start
  start=$EPOCHREALTIME
  "$WORK/b45/tools/compress-payload/compress-payload" "${threads[@]}" \
    "$WORK/app45" "$WORK/again.gz" "${SOURCE_DATE_EPOCH:-0}" 2>/dev/null ||
    die "compress-payload ${threads[*]} failed"
  since "$start"
  cmp -s "$WORK/again.gz" "$WORK/b45/cmd/zunk-bootstrap/zunk.gz" ||
    die "compress-payload ${threads[*]} gave a payload other than the build's"
  rm -f "$WORK/again.gz"
}

# The contenders, each writing $1 from application $2 and syncing it as our
# extraction does.
payload() { echo "$WORK/b$1/cmd/zunk-bootstrap/zunk.gz"; }
run_ours() { "$WORK/b$2/zunk-bootstrap" --extract "$1"; }
run_ours1() { taskset -c 0 "$WORK/b$2/zunk-bootstrap" --extract "$1"; }
run_zlib() { "$WORK/zlib$2" --extract "$1"; }
run_gzip() { gzip -dc "$(payload "$2")" >"$1" && sync "$1"; }
run_gzip9() { gzip -dc "$WORK/app$2.gz9" >"$1" && sync "$1"; }
run_pigz() { pigz -dc "$(payload "$2")" >"$1" && sync "$1"; }
run_bgzip() { bgzip -@ 2 -dc "$WORK/app$2.bgz" >"$1" && sync "$1"; }
run_cat() { cat "$WORK/app$2" >"$1" && sync "$1"; }
CONTENDERS=(ours ours1 gzip pigz bgzip cat)
# The 45 MB application also has the zlib path and gzip -dc of the same gzip -9 stream.
CONTENDERS45=(ours ours1 zlib gzip gzip9 pigz bgzip cat)
contenders() {
  if (($1 == 45)); then echo "${CONTENDERS45[@]}"; else echo "${CONTENDERS[@]}"; fi
}
declare -A LABEL=([ours]="ours (--extract)" [ours1]="ours, one CPU" [zlib]="ours, zlib path"
  [gzip]="gzip -dc" [gzip9]="gzip -dc, gzip -9" [pigz]="pigz -dc" [bgzip]="bgzip -@ 2 -dc"
  [cat]="cat (copy limit)")
# Keyed "APP:NAME", e.g. "45:ours".
declare -A TIMES MEDIAN MIN

# Prints the wall time of one run in microseconds; EPOCHREALTIME needs no
# fork, so nothing but the contender is timed.
time_one() {
  local name=$1 app=$2 out="$WORK/out.$1" start end
  rm -f "$out"
  start=${EPOCHREALTIME/./}
  "run_$name" "$out" "$app"
  end=${EPOCHREALTIME/./}
  rm -f "$out"
  echo $((end - start))
}

time_extraction() {
  local app=$1 i k name names
  read -ra names <<<"$(contenders "$app")"
  local n=${#names[@]}
  # One untimed round warms the page cache, and checks that every contender
  # reproduces the application.
  for name in "${names[@]}"; do
    "run_$name" "$WORK/check" "$app"
    cmp -s "$WORK/check" "$WORK/app$app" ||
      die "FAILED: ${LABEL[$name]} did not reproduce the $app MB application"
    rm -f "$WORK/check"
  done
  for ((i = 0; i < RUNS; i++)); do
    for ((k = 0; k < n; k++)); do
      name=${names[(i + k) % n]}
      TIMES[$app:$name]+="$(time_one "$name" "$app") "
    done
  done
  for name in "${names[@]}"; do
    # shellcheck disable=SC2086 # the list is split on purpose
    read -r "MEDIAN[$app:$name]" "MIN[$app:$name]" < <(printf '%s\n' ${TIMES[$app:$name]} | sort -n |
      awk '{ t[NR] = $1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
                                printf "%.6f %.6f\n", m / 1e6, t[1] / 1e6 }')
  done
}

# The median of APP's contender A over that of B, to DIGITS decimals (2 by default).
ratio() {
  awk -v a="${MEDIAN[$1:$2]}" -v b="${MEDIAN[$1:$3]}" -v d="${4:-2}" 'BEGIN { printf "%." d "f", a / b }'
}

report_extraction() {
  local app=$1 name
  echo
  echo "Extraction of the $app MB application to $WORK ($RUNS alternating runs, fresh file, synced)"
  printf '  %-18s %10s %10s %22s\n' contender "median s" "min s" "ours' median / this"
  for name in $(contenders "$app"); do
    printf '  %-18s %10.3f %10.3f %21s×\n' "${LABEL[$name]}" "${MEDIAN[$app:$name]}" \
      "${MIN[$app:$name]}" "$(ratio "$app" ours "$name")"
  done
}

# Peak RSS in KiB of extracting with INSTALLER.
peak_rss() {
  /usr/bin/time -v -o "$WORK/time.txt" "$1" --extract "$WORK/out.rss" ||
    die "--extract failed under /usr/bin/time"
  rm -f "$WORK/out.rss"
  awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$WORK/time.txt"
}

# Keyed "APP:THREADS", and "zlib" for the zlib path.
declare -A RSS_OK
report_memory() {
  local app threads payload rss limit=$((10 * 1024)) ok key installer
  echo
  echo "Peak memory of --extract (target: at most 10 MiB, whatever the payload and the threads)"
  printf '  %-7s %-9s %12s %23s  %s\n' app threads payload "max RSS" ""
  for app in "${APPS[@]}" zlib; do
    for threads in 2 8; do
      if [[ $app == zlib ]]; then
        [[ $threads == 2 ]] || continue
        key=zlib installer="$WORK/zlib45" payload=$(size_of "$WORK/app45.gz9") threads="zlib path"
      else
        key=$app:$threads installer="$WORK/peak-$app-$threads" payload=$(size_of "$(payload "$app")")
      fi
      rss=$(peak_rss "$installer")
      ok=$( ((rss <= limit)) && echo met || echo MISSED)
      RSS_OK[$key]="$rss KiB = $(mib $((rss * 1024))) MiB for a $(mib "$payload") MiB payload: $ok"
      printf '  %-7s %-9s %8s MiB %9s KiB (%6s MiB)  %s\n' "${app/zlib/45} MB" "$threads" \
        "$(mib "$payload")" "$rss" "$(mib $((rss * 1024)))" "$ok"
    done
  done
}

report_sizes() {
  local app dir installer payload icon code
  icon=$(size_of "$REPO/cmd/zunk-bootstrap/assets/zunk.png")
  echo
  echo "Installer sizes (target for our code: <= 1.25 MiB)"
  printf '  %-8s %22s %22s %18s %22s\n' app installer payload icon "our code"
  for app in "${APPS[@]}"; do
    dir="$WORK/b$app"
    installer=$(size_of "$dir/zunk-bootstrap")
    payload=$(size_of "$(payload "$app")")
    code=$((installer - payload - icon))
    printf '  %-8s %11s (%6s MiB) %11s (%6s MiB) %8s (%4s MiB) %11s (%6s MiB)\n' "$app MB" \
      "$installer" "$(mib "$installer")" "$payload" "$(mib "$payload")" "$icon" "$(mib "$icon")" \
      "$code" "$(mib "$code")"
  done
  CODE=$code
  PAYLOAD45=$(size_of "$(payload 45)")
  GZIP9=$(size_of "$WORK/app45.gz9")
  GZIP9_DIFF=$(awk -v p="$PAYLOAD45" -v g="$GZIP9" 'BEGIN { printf "%+.2f", (p - g) * 100 / g }')
  LD12=$(libdeflate-gzip -12 -c "$WORK/app45" | wc -c)
  LD12_DIFF=$(awk -v p="$PAYLOAD45" -v g="$LD12" 'BEGIN { printf "%+.2f", (p - g) * 100 / g }')
  echo "  45 MB payload: $PAYLOAD45 bytes ($(mib "$PAYLOAD45") MiB)"
  echo "    vs one libdeflate-12 member: $LD12 bytes ($(mib "$LD12") MiB), $LD12_DIFF%"
  echo "    vs gzip -9:                  $GZIP9 bytes ($(mib "$GZIP9") MiB), $GZIP9_DIFF%"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }
secs() { printf '%.3f' "${MEDIAN[$1:$2]}"; }
# "met" when X <= LIMIT (X < LIMIT when a third argument says "below").
verdict() {
  awk -v x="$1" -v lim="$2" -v strict="${3:-}" \
    'BEGIN { print ((strict ? x < lim : x <= lim) ? "met" : "MISSED") }'
}

# The summary lines of one application's extraction.
summary_extraction() {
  local app=$1
  cat <<EOF
$app MB: ours $(secs "$app" ours) s, ours on one CPU $(secs "$app" ours1) s, gzip -dc $(secs "$app" gzip) s,
  pigz -dc $(secs "$app" pigz) s, bgzip -@ 2 -dc $(secs "$app" bgzip) s, cat $(secs "$app" cat) s
  ours / gzip -dc       = $(ratio "$app" ours gzip 3)× (target <= 0.25×: $(verdict "$(ratio "$app" ours gzip 6)" 0.25))
  ours / pigz -dc       = $(ratio "$app" ours pigz 3)× (target <= 0.35×: $(verdict "$(ratio "$app" ours pigz 6)" 0.35))
  ours / bgzip -@ 2 -dc = $(ratio "$app" ours bgzip 3)× (target < 1×: $(verdict "$(ratio "$app" ours bgzip 6)" 1 below))
  ours / cat            = $(ratio "$app" ours cat 3)× (target <= 1.5×: $(verdict "$(ratio "$app" ours cat 6)" 1.5))
  one CPU / gzip -dc    = $(ratio "$app" ours1 gzip 3)× (target <= 0.35×: $(verdict "$(ratio "$app" ours1 gzip 6)" 0.35))
EOF
}

report_summary() {
  local app
  echo
  echo "----- summary -----"
  cat <<EOF
zunk-bootstrap benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')
Machine: $(nproc --all) CPUs, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo); load average $LOAD_START at the start, $(load) at the end
Application: ${SMALL_SIZE} bytes (cc1plus padded), payload $PAYLOAD45 bytes
  vs one libdeflate-12 member ($LD12): $LD12_DIFF% (target <= +0.3 %: $(verdict "$LD12_DIFF" 0.3)); vs gzip -9 ($GZIP9): $GZIP9_DIFF%
Compression of the 45 MB application (compress-payload alone): ${COMPRESS45} s on $(nproc) CPUs, ${COMPRESS45_1} s on one thread
Clean build (cmake --build -j2) of the 45 MB installer: ${BUILD45} s; of the 180 MB one: ${BUILD180} s
Extraction, median of $RUNS alternating runs, fresh file, synced:
EOF
  for app in "${APPS[@]}"; do summary_extraction "$app"; done
  cat <<EOF
zlib path (a ready gzip -9 payload of the 45 MB application): $(secs 45 zlib) s, gzip -dc of it $(secs 45 gzip9) s
  zlib path / gzip -dc  = $(ratio 45 zlib gzip9 3)×
Peak RSS of --extract (target <= 10 MiB):
  45 MB app, 2 threads:  ${RSS_OK[45:2]}
  45 MB app, 8 threads:  ${RSS_OK[45:8]}
  180 MB app, 2 threads: ${RSS_OK[180:2]}
  180 MB app, 8 threads: ${RSS_OK[180:8]}
  45 MB app, zlib path:  ${RSS_OK[zlib]}
Our code in the installer: $CODE bytes ($(mib "$CODE") MiB) (target <= 1.25 MiB: $(verdict "$CODE" $CODE_LIMIT))
-------------------
EOF
}

main() {
  local app
  check_tools
  LOAD_START=$(load)
  echo "Working in $WORK"
  echo "Making the 45 MB and 180 MB applications and their BGZF copies..."
  make_apps
  echo "Building the installers..."
  BUILD45=$(build_installer "$WORK/app45" "$WORK/b45")
  echo "  45 MB installer: cmake --build took $BUILD45 s"
  BUILD180=$(build_installer "$WORK/app180" "$WORK/b180")
  echo "  180 MB installer: cmake --build took $BUILD180 s"
  echo "Building the installers for the memory measurements..."
  build_measured_installers
  echo "Timing the compression of the 45 MB application..."
  COMPRESS45=$(time_compression)
  COMPRESS45_1=$(time_compression --threads 1)
  echo "  compress-payload: $COMPRESS45 s on $(nproc) CPUs, $COMPRESS45_1 s with --threads 1"
  for app in "${APPS[@]}"; do
    echo "Timing the extraction of the $app MB application..."
    time_extraction "$app"
  done
  for app in "${APPS[@]}"; do report_extraction "$app"; done
  report_memory
  report_sizes
  report_summary
}

main
