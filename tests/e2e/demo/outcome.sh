#!/usr/bin/env bash
# The demo's verdict on a rehearsal (tools/demo_outcome.py), read from real
# summaries: the virtual phone with the faults of each row against orlix-flash,
# natively. A failure asked for is told in the phone's words, with the block
# counted both ways; one that never came, a status of 1 and a failure nobody
# asked for are told apart from it.
# Usage: outcome.sh ORLIX_FLASH VIRTUAL_PHONE WORK
set -u
flash=$1 phone=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
outcome_reader=$here/../../../tools/demo_outcome.py
phone_pid=
trap '[ -n "$phone_pid" ] && kill "$phone_pid" 2>/dev/null; wait 2>/dev/null' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

rm -rf "$work"
mkdir -p "$work/package"
head -c 600000 /dev/urandom > "$work/package/boot.img"
printf 'misc raw 1m\nboot raw|boot 1m boot.img\n' > "$work/package/flash.cfg"

# row FLASH PHONE-OPTIONS -- EXPECTED: the phone with the options, orlix-flash
# against it when FLASH is yes, then the verdict on the phone's summary.
row() {
  local run=$1 options=() expected started=$SECONDS
  shift
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  expected=$2
  rm -rf "$work/summary.json" "$work/ready" "$work/flashed" "$work/port"
  "$phone" --link "$work/port" --out "$work/flashed" --summary "$work/summary.json" \
    --ready-file "$work/ready" --connect-timeout 2 --silence-hold 1 --timeout 60 \
    "${options[@]}" > "$work/phone.log" 2>&1 < /dev/null &
  phone_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/ready" ] && break
    sleep 0.1
  done
  [ -s "$work/ready" ] || fail "${options[*]}: the phone did not get ready: $(cat "$work/phone.log")"
  if [ "$run" = yes ]; then
    "$flash" --yes --port "$work/port" --log "$work/flash.log" "$work/package" \
      > "$work/flash.out" 2>&1 < /dev/null
  fi
  wait "$phone_pid"
  phone_pid=
  local verdict
  verdict=$("$outcome_reader" "$work/summary.json")
  [ "$verdict" = "$expected" ] || fail "${options[*]:-no faults}: '$verdict', expected '$expected'"
  echo "${options[*]:-no faults}: $verdict ($((SECONDS - started)) s)"
}

row yes -- completed
row yes --ebk-status 1:0=2 -- \
  "asked the phone refused block 0 of boot (block 1 as the installer counts) with status 2"
row yes --cfn-status 2 -- "asked the phone refused the layout with status 2"
row yes --eof-status 0 -- "asked the phone's final verdict was status 0"
row yes --hangup cfn -- "asked the phone hung up at cfn"
row yes --silent nxt -- "asked the phone fell silent at nxt"
# A status of 1 is the phone's yes; a block the package does not have never comes.
row yes --ebk-status 1:0=1 -- completed
row yes --ebk-status 1:7=2 -- "missed --ebk-status 1:7=2"
# Nothing asked, and no installer: the phone ends waiting for one.
row no -- "unasked no-connection: no \"STR!\" from the installer within --connect-timeout"
