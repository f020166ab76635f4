#!/usr/bin/env bash
# Benchmarks zunk-bootstrap's extraction against gzip, pigz, bgzip, a plain
# copy and a durable copy, says where its time goes (the decoding, on how many
# cores' worth, and the final fsync), times it on a slow disk where the
# machine can make one, and reports its peak memory (on 2 and on 8 threads,
# and on the zlib path a ready gzip -9 payload takes), sizes and the build's
# compression time. BENCH_BASELINE=REV also times the installer of git
# revision REV, built with the same payloads, beside this one.
# Usage: bench/bench.sh [RUNS]
# Needs: cmake, g++, libdeflate-dev, zlib1g-dev (the build's), and
# pigz, time (/usr/bin/time), tabix (bgzip), libdeflate-tools (libdeflate-gzip),
# strace (where the time goes); for the slow disk, root, util-linux and
# e2fsprogs.
set -euo pipefail
shopt -s inherit_errexit

RUNS=${1:-7}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BASELINE=${BENCH_BASELINE:-}
# The slow disk's write limit, in MB/s (a hard disk, an SD card, a USB stick).
SLOW_MBPS=${BENCH_SLOW_MBPS:-100}
SMALL_SIZE=45000000
LARGE_SIZE=180000000
APPS=(45 180)
MIB=1048576
# The most our code may add to the installer: 1.25 MiB.
CODE_LIMIT=$((MIB * 5 / 4))
INSTALL_HINT="apt-get install -y pigz time tabix libdeflate-tools strace cmake g++ libdeflate-dev zlib1g-dev"

die() { echo "bench: $*" >&2; exit 1; }

check_tools() {
  [[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive integer, not '$RUNS'"
  local tool
  for tool in cmake g++ gcc gzip pigz bgzip libdeflate-gzip taskset cat sync stat truncate cmp awk; do
    command -v "$tool" >/dev/null || die "$tool is missing ($INSTALL_HINT)"
  done
  [[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (apt-get install -y time)"
  [[ $SLOW_MBPS =~ ^[1-9][0-9]*$ ]] || die "BENCH_SLOW_MBPS must be a positive integer"
  if [[ -n $BASELINE ]]; then
    git -C "$REPO" rev-parse --verify --quiet "$BASELINE^{commit}" >/dev/null ||
      die "BENCH_BASELINE: $BASELINE is not a revision of $REPO"
  fi
}

WORK=$(mktemp -d "${BENCH_DIR:-/tmp}/zunk-bench.XXXXXX")
cleanup() {
  leave_slow_storage
  rm -rf "$WORK"
}
trap cleanup EXIT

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

# The installer of git revision BASELINE with the same payloads, named
# baseAPP: the figures before a change and after it, side by side in one run.
build_baseline_installers() {
  local src="$WORK/base-src" dir="$WORK/base" app
  mkdir -p "$src"
  git -C "$REPO" archive "$BASELINE" | tar -x -C "$src" || die "cannot export $BASELINE"
  for app in "${APPS[@]}"; do
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZUNK_PAYLOAD="$(payload "$app")" \
      >>"$dir.log" 2>&1 &&
      cmake --build "$dir" -j2 --target zunk-bootstrap >>"$dir.log" 2>&1 &&
      cp "$dir/zunk-bootstrap" "$WORK/base$app" ||
      { tail -n 30 "$dir.log" >&2; die "building the installer of $BASELINE failed"; }
  done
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
# What our extraction does, as a copy: written beside, synced, renamed, and
# the directory synced.
run_durable() {
  cat "$WORK/app$2" >"$1.new" && sync "$1.new" && mv "$1.new" "$1" && sync "$(dirname "$1")"
}
run_base() { "$WORK/base$2" --extract "$1"; }
run_base1() { taskset -c 0 "$WORK/base$2" --extract "$1"; }
CONTENDERS=(ours ours1 gzip pigz bgzip cat durable)
# The 45 MB application also has the zlib path and gzip -dc of the same gzip -9 stream.
CONTENDERS45=(ours ours1 zlib gzip gzip9 pigz bgzip cat durable)
# On the slow disk: ours and the copies.
CONTENDERS_SLOW=(ours ours1 cat durable)
# KEY is an application's size, or "slow" for the 45 MB one on the slow disk.
contenders() {
  local names
  case $1 in
    45) names=("${CONTENDERS45[@]}") ;;
    slow) names=("${CONTENDERS_SLOW[@]}") ;;
    *) names=("${CONTENDERS[@]}") ;;
  esac
  if [[ -n $BASELINE ]]; then names+=(base base1); fi
  echo "${names[@]}"
}
app_of() { if [[ $1 == slow ]]; then echo 45; else echo "$1"; fi; }
declare -A LABEL=([ours]="ours (--extract)" [ours1]="ours, one CPU" [zlib]="ours, zlib path"
  [gzip]="gzip -dc" [gzip9]="gzip -dc, gzip -9" [pigz]="pigz -dc" [bgzip]="bgzip -@ 2 -dc"
  [cat]="cat (copy limit)" [durable]="durable copy" [base]="baseline" [base1]="baseline, one CPU")
# Keyed "KEY:NAME", e.g. "45:ours".
declare -A TIMES MEDIAN MIN
# Where the contenders write: the slow disk's directory while it is timed.
OUT_DIR=$WORK

# Prints the wall time of one run in microseconds; EPOCHREALTIME needs no
# fork, so nothing but the contender is timed.
time_one() {
  local name=$1 app=$2 out="$OUT_DIR/out.$1" start end
  rm -f "$out"
  start=${EPOCHREALTIME/./}
  "run_$name" "$out" "$app"
  end=${EPOCHREALTIME/./}
  rm -f "$out"
  echo $((end - start))
}

time_extraction() {
  local key=$1 app i k name names
  app=$(app_of "$key")
  read -ra names <<<"$(contenders "$key")"
  local n=${#names[@]}
  # One untimed round warms the page cache, and checks that every contender
  # reproduces the application.
  for name in "${names[@]}"; do
    "run_$name" "$OUT_DIR/check" "$app"
    cmp -s "$OUT_DIR/check" "$WORK/app$app" ||
      die "FAILED: ${LABEL[$name]} did not reproduce the $app MB application"
    rm -f "$OUT_DIR/check"
  done
  for ((i = 0; i < RUNS; i++)); do
    for ((k = 0; k < n; k++)); do
      name=${names[(i + k) % n]}
      TIMES[$key:$name]+="$(time_one "$name" "$app") "
      # The slow disk's limit is kept over slices of time: a run right after
      # another would pay for some of its writes.
      if [[ $key == slow ]]; then sleep 0.5; fi
    done
  done
  for name in "${names[@]}"; do
    # shellcheck disable=SC2086 # the list is split on purpose
    read -r "MEDIAN[$key:$name]" "MIN[$key:$name]" < <(printf '%s\n' ${TIMES[$key:$name]} | sort -n |
      awk '{ t[NR] = $1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
                                printf "%.6f %.6f\n", m / 1e6, t[1] / 1e6 }')
  done
}

# The median of APP's contender A over that of B, to DIGITS decimals (2 by default).
ratio() {
  awk -v a="${MEDIAN[$1:$2]}" -v b="${MEDIAN[$1:$3]}" -v d="${4:-2}" 'BEGIN { printf "%." d "f", a / b }'
}

report_extraction() {
  local key=$1 name where="the $1 MB application to $WORK"
  [[ $key == slow ]] && where="the 45 MB application to the slow disk ($SLOW_WHAT)"
  echo
  echo "Extraction of $where ($RUNS alternating runs, fresh file, synced)"
  printf '  %-18s %10s %10s %22s\n' contender "median s" "min s" "ours' median / this"
  for name in $(contenders "$key"); do
    printf '  %-18s %10.3f %10.3f %21s×\n' "${LABEL[$name]}" "${MEDIAN[$key:$name]}" \
      "${MIN[$key:$name]}" "$(ratio "$key" ours "$name")"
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

# Where one extraction's time goes, traced by strace (only these four calls
# stop the program): prints the wall time from the temporary file's creation
# to the chmod after the decoding, that of the final fsync, the user time, in
# seconds, and how many flushes (fdatasync) were made while decoding.
# Arguments: the installer's command line before --extract.
phases_of() {
  local trace="$WORK/phases.trace" rusage="$WORK/phases.rusage"
  rm -f "$WORK/out.phases"
  strace -f --seccomp-bpf -ttt -T -e trace=openat,fchmod,fsync,fdatasync -o "$trace" \
    /usr/bin/time -f '%U' -o "$rusage" "$@" --extract "$WORK/out.phases" ||
    die "--extract failed under strace"
  rm -f "$WORK/out.phases"
  awk -v user="$(cat "$rusage")" '
    function took(line) { sub(/.*</, "", line); sub(/>.*/, "", line); return line }
    !start && /openat\(/ && /O_TMPFILE|zunk-update-/ && / = [0-9]+ </ { start = $2 + took($0) }
    start && !end && /fdatasync\(/ { flushes++ }
    start && !end && /fchmod\(/ { end = $2 }
    end && !sync && / fsync\(/ { sync = took($0) }
    END {
      if (!sync) exit 1
      printf "%.6f %.6f %.3f %d\n", end - start, sync, user, flushes
    }' "$trace" || die "no decoding and final fsync in the trace of $*"
}

# The same for the durable copy: its cat's wall time and its final fsync's.
durable_phases() {
  local out="$WORK/out.phases" start
  rm -f "$out" "$out.new"
  start=$EPOCHREALTIME
  cat "$WORK/app$1" >"$out.new"
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f ", e - s }'
  strace -T -e trace=fsync -o "$WORK/phases.trace" sync "$out.new"
  mv "$out.new" "$out" && sync "$WORK" && rm -f "$out"
  awk '/fsync\(/ { sub(/.*</, ""); sub(/>.*/, ""); printf "%.6f 0 0\n", $0; exit }' "$WORK/phases.trace"
}

median() {
  sort -n | awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

# Keyed "APP:NAME", each a list of one figure a run.
declare -A PH_DECODE PH_SYNC PH_USER PH_FLUSHES
phase_names() {
  local names=(ours ours1 durable)
  if [[ -n $BASELINE ]]; then names+=(base base1); fi
  echo "${names[@]}"
}
time_phases() {
  local app=$1 i name decode sync user flushes
  command -v strace >/dev/null || return 0
  for ((i = 0; i < RUNS; i++)); do
    for name in $(phase_names); do
      case $name in
        ours) read -r decode sync user flushes < <(phases_of "$WORK/b$app/zunk-bootstrap") ;;
        ours1)
          read -r decode sync user flushes < <(phases_of taskset -c 0 "$WORK/b$app/zunk-bootstrap")
          ;;
        base) read -r decode sync user flushes < <(phases_of "$WORK/base$app") ;;
        base1) read -r decode sync user flushes < <(phases_of taskset -c 0 "$WORK/base$app") ;;
        durable) read -r decode sync user flushes < <(durable_phases "$app") ;;
      esac
      PH_DECODE[$app:$name]+="$decode " PH_SYNC[$app:$name]+="$sync " PH_USER[$app:$name]+="$user "
      PH_FLUSHES[$app:$name]+="$flushes "
    done
  done
}
# The median of one list of PHASE (PH_DECODE, PH_SYNC, PH_USER, PH_FLUSHES) at KEY.
ph() {
  local -n list=$1
  # shellcheck disable=SC2086 # the list is split on purpose
  printf '%s\n' ${list[$2]} | median
}
# User time over wall time while decoding: how many CPUs' worth it used.
efficiency() {
  awk -v u="$(ph PH_USER "$1")" -v d="$(ph PH_DECODE "$1")" 'BEGIN { printf "%.2f", u / d }'
}
# How much faster APP's decoding by ALL is than by ONE.
speedup() {
  awk -v one="$(ph PH_DECODE "$1:$3")" -v all="$(ph PH_DECODE "$1:$2")" \
    'BEGIN { printf "%.2f", one / all }'
}

report_phases() {
  local app=$1 name
  echo
  if ! command -v strace >/dev/null; then
    echo "Where the time goes: not measured (strace is missing: apt-get install -y strace)"
    return
  fi
  echo "Where the time goes, $app MB application, median of $RUNS runs under strace (which stops"
  echo "the program only at openat, fchmod, fsync and fdatasync): the decoding's wall time (from the"
  echo "temporary file's creation to the chmod after it; the durable copy's cat), the final fsync's,"
  echo "user time over the decoding's wall time (its parallel efficiency: at most the CPUs used), and"
  echo "the flushes made while decoding"
  printf '  %-18s %12s %14s %10s %12s %8s\n' "" "decoding s" "final fsync s" "user s" "user / wall" \
    "flushes"
  for name in $(phase_names); do
    if [[ $name == durable ]]; then
      printf '  %-18s %12.3f %14.3f %10s %12s %8s\n' "${LABEL[$name]}" "$(ph PH_DECODE "$app:$name")" \
        "$(ph PH_SYNC "$app:$name")" - - -
    else
      printf '  %-18s %12.3f %14.3f %10.3f %12s %8s\n' "${LABEL[$name]}" \
        "$(ph PH_DECODE "$app:$name")" "$(ph PH_SYNC "$app:$name")" "$(ph PH_USER "$app:$name")" \
        "$(efficiency "$app:$name")" "$(ph PH_FLUSHES "$app:$name")"
    fi
  done
  printf '  decoding on all CPUs is %s× as fast as on one' "$(speedup "$app" ours ours1)"
  if [[ -n $BASELINE ]]; then printf ' (baseline: %s×)' "$(speedup "$app" base base1)"; fi
  echo
}

# A slow disk, where the machine can make one: an ext4 file system in an
# image on a loop device, whose writes a cgroup limits to SLOW_MBPS MB/s
# (io.max under cgroup v2; blkio.throttle under v1, where only the writes a
# process starts itself count: those its sync calls start, not the kernel's
# own write-back). Sets SLOW_DIR and SLOW_WHAT, or SLOW_WHY when it cannot.
SLOW_LOOP='' SLOW_MNT='' SLOW_CG='' SLOW_BACK='' SLOW_DIR='' SLOW_WHAT='' SLOW_WHY=''
make_slow_storage() {
  local tool dev limit=$((SLOW_MBPS * 1000000)) v2=''
  if ((EUID != 0)); then
    SLOW_WHY="it needs root (a loop device, a mount, a cgroup)"
    return
  fi
  for tool in losetup mkfs.ext4 mount umount; do
    command -v "$tool" >/dev/null || { SLOW_WHY="$tool is missing"; return; }
  done
  local cg
  if grep -qw io /sys/fs/cgroup/cgroup.subtree_control 2>/dev/null; then
    v2=1 cg=/sys/fs/cgroup/zunk-bench.$$
    SLOW_BACK=/sys/fs/cgroup$(awk -F: '$1 == 0 { print $3 }' /proc/self/cgroup)
  elif [[ -w /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ]]; then
    cg=/sys/fs/cgroup/blkio/zunk-bench.$$
    SLOW_BACK=/sys/fs/cgroup/blkio$(awk -F: '$2 == "blkio" { print $3 }' /proc/self/cgroup)
  else
    SLOW_WHY="no cgroup can limit a disk here (v2 with io enabled below the root, or v1 blkio)"
    return
  fi
  if ! { truncate -s 1G "$WORK/slow.img" && mkfs.ext4 -q -F "$WORK/slow.img"; } >/dev/null 2>&1; then
    SLOW_WHY="mkfs.ext4 failed"
    return
  fi
  SLOW_LOOP=$(losetup --find --show "$WORK/slow.img" 2>/dev/null) ||
    { SLOW_LOOP='' SLOW_WHY="no loop device could be set up"; return; }
  mkdir -p "$WORK/slow"
  mount "$SLOW_LOOP" "$WORK/slow" 2>/dev/null ||
    { SLOW_WHY="the loop device could not be mounted"; return; }
  SLOW_MNT=$WORK/slow
  mkdir "$cg" 2>/dev/null || { SLOW_WHY="no cgroup could be made in ${cg%/*}"; return; }
  SLOW_CG=$cg
  dev=$(cat "/sys/class/block/${SLOW_LOOP#/dev/}/dev")
  if [[ -n $v2 ]]; then
    echo "$dev wbps=$limit" >"$SLOW_CG/io.max"
    SLOW_WHAT="ext4 on $SLOW_LOOP, writes limited to $SLOW_MBPS MB/s by cgroup v2 io.max"
  else
    echo "$dev $limit" >"$SLOW_CG/blkio.throttle.write_bps_device"
    SLOW_WHAT="ext4 on $SLOW_LOOP, writes limited to $SLOW_MBPS MB/s by cgroup v1 blkio.throttle"
  fi
  SLOW_DIR=$SLOW_MNT
}
# Moves this shell, and so every contender it starts, into the slow disk's
# cgroup, and back.
enter_slow_cgroup() { echo $$ >"$SLOW_CG/cgroup.procs"; }
leave_slow_cgroup() { if [[ -n $SLOW_BACK ]]; then echo $$ >"$SLOW_BACK/cgroup.procs"; fi; }
leave_slow_storage() {
  leave_slow_cgroup 2>/dev/null || true
  if [[ -n $SLOW_MNT ]]; then umount "$SLOW_MNT" || true; fi
  if [[ -n $SLOW_LOOP ]]; then losetup -d "$SLOW_LOOP" || true; fi
  if [[ -n $SLOW_CG ]]; then rmdir "$SLOW_CG" || true; fi
  SLOW_MNT='' SLOW_LOOP='' SLOW_CG='' SLOW_BACK=''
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
  ours / durable copy   = $(ratio "$app" ours durable 3)× (durable copy $(secs "$app" durable) s; target <= 1.10×: $(verdict "$(ratio "$app" ours durable 6)" 1.10))
  one CPU / gzip -dc    = $(ratio "$app" ours1 gzip 3)× (target <= 0.35×: $(verdict "$(ratio "$app" ours1 gzip 6)" 0.35))
EOF
  summary_baseline "$app"
  if [[ -n ${PH_DECODE[$app:ours]:-} ]]; then
    cat <<EOF
  final fsync: ours $(printf '%.3f' "$(ph PH_SYNC "$app:ours")") s after $(ph PH_FLUSHES "$app:ours") flushes while decoding, the durable copy's $(printf '%.3f' "$(ph PH_SYNC "$app:durable")") s;
  decoding $(printf '%.3f' "$(ph PH_DECODE "$app:ours")") s wall, user / wall $(efficiency "$app:ours"), $(speedup "$app" ours ours1)× as fast as on one CPU
EOF
  fi
}

# Against the baseline installer, when there is one: no slower, on all CPUs
# and on one.
summary_baseline() {
  local key=$1
  [[ -n $BASELINE ]] || return 0
  cat <<EOF
  ours / baseline       = $(ratio "$key" ours base 3)×, on one CPU $(ratio "$key" ours1 base1 3)× (baseline $BASELINE: $(secs "$key" base) s, one CPU $(secs "$key" base1) s;
                          target: no slower, <= 1×: $(verdict "$(ratio "$key" ours base 6)" 1), $(verdict "$(ratio "$key" ours1 base1 6)" 1))
EOF
}

summary_slow() {
  if [[ -z $SLOW_WHAT ]]; then
    echo "Slow disk: not measured: $SLOW_WHY"
    return
  fi
  cat <<EOF
Slow disk ($SLOW_WHAT), 45 MB application:
  ours $(secs slow ours) s, on one CPU $(secs slow ours1) s, durable copy $(secs slow durable) s, cat $(secs slow cat) s
  ours / durable copy   = $(ratio slow ours durable 3)×, on one CPU $(ratio slow ours1 durable 3)×
EOF
  summary_baseline slow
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
  summary_slow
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
  if [[ -n $BASELINE ]]; then
    echo "Building the installers of $BASELINE..."
    build_baseline_installers
  fi
  echo "Timing the compression of the 45 MB application..."
  COMPRESS45=$(time_compression)
  COMPRESS45_1=$(time_compression --threads 1)
  echo "  compress-payload: $COMPRESS45 s on $(nproc) CPUs, $COMPRESS45_1 s with --threads 1"
  for app in "${APPS[@]}"; do
    echo "Timing the extraction of the $app MB application..."
    time_extraction "$app"
    echo "Tracing where its time goes..."
    time_phases "$app"
  done
  echo "Making a slow disk..."
  make_slow_storage
  if [[ -n $SLOW_DIR ]]; then
    echo "Timing the extraction of the 45 MB application on it ($SLOW_WHAT)..."
    enter_slow_cgroup
    OUT_DIR=$SLOW_DIR
    time_extraction slow
    OUT_DIR=$WORK
    leave_slow_cgroup
  else
    echo "  none: $SLOW_WHY"
  fi
  for app in "${APPS[@]}"; do
    report_extraction "$app"
    report_phases "$app"
  done
  if [[ -n $SLOW_DIR ]]; then report_extraction slow; fi
  report_memory
  report_sizes
  report_summary
}

main
