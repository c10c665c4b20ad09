# shellcheck shell=bash disable=SC2154  # phone and work come from the script that sources this
# Sourced by the guest scripts of usb_vm.*: a failure with every log, the
# guest's own clock, timed rows, and virtual phones in the background. The
# script sets phone (the virtual phone program) and work (its folder) first.

declare -A phones  # name -> pid
pids=()            # other programs in the background
row=""
row_start=""

fail() {
  echo "FAIL${row:+ ($row)}: $*"
  for log in "$work"/*.log "$work"/*.json; do
    if [ -f "$log" ]; then sed "s|^|  $(basename "$log"): |" "$log"; fi
  done
  exit 1
}

# Every phone and other program still running, for the script's exit trap.
kill_phones() {
  local pid
  for pid in "${phones[@]}" "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}

uptime_now() { cut -d' ' -f1 /proc/uptime; }
# A B: B - A in seconds, to a tenth.
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
# A B LIMIT: true when B - A <= LIMIT.
within() { awk -v a="$1" -v b="$2" -v l="$3" 'BEGIN { exit !(b - a <= l) }'; }

# NAME: the previous row's time, and the next row begins; "" ends the last.
begin_row() {
  if [ -n "$row" ]; then echo "row $row: $(seconds_between "$row_start" "$(uptime_now)") s"; fi
  row="$1"
  row_start="$(uptime_now)"
}

# NAME ARGS...: the phone in the background with its summary and log, once
# it is ready.
start_phone() {
  local name="$1" i
  shift
  "$phone" "$@" --summary "$work/$name.json" --ready-file "$work/$name.ready" \
    --connect-timeout 60 --timeout 120 >"$work/$name-phone.log" 2>&1 &
  phones[$name]=$!
  for ((i = 0; i < 200; i++)); do
    [ -f "$work/$name.ready" ] && return 0
    kill -0 "${phones[$name]}" 2>/dev/null || fail "the phone ($name) ended before it was ready"
    sleep 0.1
  done
  fail "the phone ($name) was not ready within 20 s"
}

# NAME EXIT: the phone's end, with the exit status it must have.
end_phone() {
  local status=0
  wait "${phones[$1]}" || status=$?
  unset "phones[$1]"
  [ "$status" -eq "$2" ] || fail "the phone ($1) exited with $status, not $2"
}

has() { grep -qF -- "$2" "$1" || fail "$1 does not say: $2"; }
same_file() { cmp "$1" "$2" || fail "$2 differs from $1"; }
