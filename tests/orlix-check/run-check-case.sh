#!/usr/bin/env bash
# Runs the package checker on one case folder and compares what it prints and
# its exit status with the case's "expected" file.
#   CASE/flash.cfg  copied into a fresh package folder (optional)
#   CASE/files      lines "SIZE PATH" (sparse files), "dir PATH", "fifo PATH",
#                   "socket PATH", "link TARGET PATH", "mode OCTAL PATH" or
#                   "absent PATH" (the package folder holds the installer's
#                   rapitool.exe and Readme.txt unless a line says otherwise)
#   CASE/args       the arguments, default "package"
#   CASE/expected   what it prints, then "exit: STATUS"; expected.windows
#                   instead for the Windows build where that differs;
#                   @ORLIX_VERSION@ stands for the build's version
#                   (ORLIX_VERSION in the environment)
# Usage: run-check-case.sh CASE TOOL [TOOL-ARGS...]
set -u
case_dir="$(cd "$1" && pwd)"; shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/package"
[ -f "$case_dir/flash.cfg" ] && cp "$case_dir/flash.cfg" "$work/package/"
touch "$work/package/rapitool.exe" "$work/package/Readme.txt"
if [ -f "$case_dir/files" ]; then
  while read -r size path more; do
    [ -n "$size" ] || continue
    case "$size" in
      dir) mkdir -p "$work/package/$path" ;;
      fifo) mkfifo "$work/package/$path" || exit 1 ;;
      socket) python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
                "$work/package/$path" || exit 1 ;;
      link) ln -s "$path" "$work/package/$more" || exit 1 ;;
      mode) chmod "$path" "$work/package/$more" || exit 1 ;;
      absent) rm -f "$work/package/$path" ;;
      *)
        mkdir -p "$(dirname "$work/package/$path")"
        truncate -s "$size" "$work/package/$path" || exit 1
        ;;
    esac
  done < "$case_dir/files"
fi
args=(package)
if [ -f "$case_dir/args" ]; then read -r -a args < "$case_dir/args" || true; fi

# The system's own words differ between systems: a case may hold what the
# Windows build says under Wine beside what the host build says.
expected="$case_dir/expected"
case "$1" in
  *wine-test-run) [ -f "$case_dir/expected.windows" ] && expected="$case_dir/expected.windows" ;;
esac

cd "$work"
"$@" "${args[@]}" > stdout 2> stderr < /dev/null
status=$?
{ cat stdout; echo "exit: $status"; } > actual
sed "s/@ORLIX_VERSION@/${ORLIX_VERSION-}/g" "$expected" > expected
if ! diff -u expected actual; then
  echo "--- stderr:"; cat stderr
  exit 1
fi
# --json prints exactly one JSON object, whatever its texts hold.
if [[ " ${args[*]} " == *" --json "* ]] &&
  ! python3 -c 'import json, sys; assert isinstance(json.load(sys.stdin), dict)' < stdout; then
  echo "--json printed no one JSON object"
  exit 1
fi
# Usage problems go to standard error, with the usage.
if [ "$status" -eq 2 ] && ! grep -q '^Usage: orlix-check' stderr; then
  echo "exit status 2 without a usage message on stderr"; cat stderr
  exit 1
fi
exit 0
