#!/usr/bin/env bash
# A package folder that cannot be written: the installation's log goes to the
# user's temporary folder, the result page names it there, and the result is
# the same as with a log beside the package (here the failure report of a
# broken flash.cfg).
TEST_NAME=log-read-only
source "$(dirname "$0")/lib.sh"

# Immutable as well when run as root, whom missing write permissions do not
# stop; undone before anything removes the folder.
writable() { chattr -i "$pkg" 2> /dev/null; chmod u+w "$pkg" 2> /dev/null; }
[ -d "$pkg" ] && writable
make_package
put flash.cfg "$BROKEN_LAYOUT"
put Readme.txt 'Readme of the read-only package\r\n'
trap 'writable; stop_app; stop_phone' EXIT
chmod a-w "$pkg"
if touch "$pkg/.probe" 2> /dev/null; then
  rm -f "$pkg/.probe"
  chattr +i "$pkg" 2> /dev/null || fail "cannot make the package folder read-only here"
fi
touch "$pkg/.probe" 2> /dev/null && fail "the package folder is still writable"

start_app
notes_to_readme
drive next
drive page result
expect "heading=Status:"
expect_failure_text "Config load failed." engine/install_worker.cpp \
  "CONFIG: params are missing" engine/layout_parser.cpp
logged=$(sed -n 's/^log=Log file: //p' "$out" | sed 's/\\\\/\\/g')
case "$logged" in
  *'\Temp\orlix-flasher.log') ;;
  *) fail "the log is not in the temporary folder: '$logged'" ;;
esac
shot result
drive next
wait_app_exit 1

[ -e "$pkg/orlix-flasher.log" ] && fail "a log in the read-only package folder"
"$wine_run" winepath -u "$logged" > "$work/winepath.raw" 2>&1 < /dev/null
log=$(tr -d '\r' < "$work/winepath.raw" | tail -n 1)
expect_log "$log" \
  "${LOG_STAMP}package folder: $(regex_quote "$(windows_path "$pkg")")" \
  "${LOG_STAMP}layout rejected:" \
  "    rejected: CONFIG: params are missing" \
  "    line 1: system raw" \
  "${LOG_STAMP}installation failed:" \
  "    Config load failed\. \(engine/install_worker\.cpp [0-9]+\): loading flash\.cfg" \
  "    CONFIG: params are missing \(engine/layout_parser\.cpp [0-9]+\)" \
  "${LOG_STAMP}result:" \
  "    Error happen"
rm -f "$log"
echo "PASS"
