# shellcheck shell=bash
# Sourced by the Wine scripts of orlix-flash.exe, each of which defines fail
# first: waiting for a virtual phone started in the background.

# FILE WHO: the phone's ready file written within 20 s, else WHO fails.
wait_ready() {
  for _ in $(seq 200); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  fail "$2 was not ready within 20 s"
}
