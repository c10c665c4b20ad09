# Steps shared by the tests that run the installer itself under Wine and drive
# it with gui-driver. The test's CMake entry sets the ORLIX_* variables.
set -u
: "${ORLIX_BUILD:?}" "${ORLIX_APP:?}" "${ORLIX_DRIVER:?}" "${ORLIX_RAPITOOL:?}"
: "${ORLIX_SHOTS:?}" "${ORLIX_WORK:?}" "${TEST_NAME:?}"

wine_run=$ORLIX_BUILD/wine-run
work=$ORLIX_WORK/$TEST_NAME
pkg=$work/package
out=$work/driver.out
app_pid=
phone_pid=
shot_number=0
if [ -f "$ORLIX_BUILD/xvfb.display" ]; then
  DISPLAY=$(cat "$ORLIX_BUILD/xvfb.display")
  export DISPLAY
fi

stop_app() {
  if [ -n "$app_pid" ]; then
    kill -9 "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=
  fi
}
# Interrupted, the phone removes its device from the prefix before it ends.
stop_phone() {
  if [ -n "$phone_pid" ]; then
    kill "$phone_pid" 2>/dev/null
    wait "$phone_pid" 2>/dev/null
    phone_pid=
  fi
}
trap 'stop_app; stop_phone' EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$out" ] && sed 's/^/  driver: /' "$out"
  [ -f "$work/app.log" ] && sed 's/^/  program: /' "$work/app.log"
  [ -f "$work/phone.log" ] && sed 's/^/  phone: /' "$work/phone.log"
  exit 1
}

# make_package [SUBFOLDER]: a fresh package folder, the program's current
# directory; the program and the stand-in boot tool lie side by side in it, or
# in SUBFOLDER of it.
make_package() {
  rm -rf "$work"
  program_dir=${1:-.}
  mkdir -p "$pkg/$program_dir" "$ORLIX_SHOTS"
  rm -f "$ORLIX_SHOTS/$TEST_NAME"-*.png
  cp "$ORLIX_APP" "$pkg/$program_dir/orlix-flasher.exe"
  cp "$ORLIX_RAPITOOL" "$pkg/$program_dir/rapitool.exe"
}

# The Windows name of a host path, through Wine's drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# put NAME BYTES: BYTES in printf %b form (\r, \n, \0 ...).
put() { printf '%b' "$2" > "$pkg/$1"; }

# Starts the program in the package folder, its current directory.
start_app() {
  (cd "$pkg" && exec "$wine_run" "$program_dir/orlix-flasher.exe") > "$work/app.log" 2>&1 < /dev/null &
  app_pid=$!
}

# drive ARGS...: runs gui-driver; its report is in $out. Fails the test when
# the driver does. The console ends lines with CR LF; texts in the report
# carry their own line breaks escaped.
drive() {
  local status
  "$wine_run" "$ORLIX_DRIVER" "$@" > "$out.raw" 2>&1 < /dev/null
  status=$?
  tr -d '\r' < "$out.raw" > "$out"
  [ "$status" -eq 0 ] || fail "gui-driver $*"
}

expect() { grep -qxF -- "$1" "$out" || fail "expected the line: $1"; }
expect_match() { grep -qxE -- "$1" "$out" || fail "expected a line matching: $1"; }

# shot NAME: the window the driver reported last, saved as a test artifact.
shot() {
  shot_number=$((shot_number + 1))
  local file geometry rect
  file=$(printf '%s/%s-%02d-%s.png' "$ORLIX_SHOTS" "$TEST_NAME" "$shot_number" "$1")
  rect=$(sed -n 's/^rect=//p' "$out" | tail -1)
  geometry=
  if [ -n "$rect" ]; then
    IFS=, read -r x y w h <<< "$rect"
    geometry="-crop ${w}x${h}+${x}+${y}"
  fi
  # Let the page finish painting (and the clip move on) before the picture.
  sleep 0.4
  # shellcheck disable=SC2086
  import -window root $geometry +repage "$file" || fail "screenshot $file"
}

# The log's lines: a time stamp, two spaces, the entry; further lines of an
# entry are indented by four spaces.
LOG_STAMP='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}  '

# expect_log FILE PATTERN...: each extended regular expression matches a whole
# line of the log FILE (its CR LF removed), in the order given. Every line of
# the log ends in CR LF and the file is UTF-8.
expect_log() {
  local file=$1 plain=$work/log.txt line=0 found pattern
  shift
  [ -f "$file" ] || fail "no log at $file"
  iconv -f UTF-8 -t UTF-8 "$file" > /dev/null 2>&1 || fail "the log is not UTF-8: $file"
  [ "$(grep -c $'\r$' "$file")" = "$(wc -l < "$file")" ] || fail "a log line without CR LF: $file"
  tr -d '\r' < "$file" > "$plain"
  for pattern in "$@"; do
    found=$(tail -n "+$((line + 1))" "$plain" | grep -nxE -m1 -- "$pattern" | cut -d: -f1)
    [ -n "$found" ] || { sed 's/^/  log: /' "$plain"; fail "no log line after line $line matching: $pattern"; }
    line=$((line + found))
  done
}

# wait_app_exit CODE: the program ends by itself with CODE.
wait_app_exit() {
  local status
  for _ in $(seq 300); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end"
  wait "$app_pid"
  status=$?
  app_pid=
  [ "$status" -eq "$1" ] || fail "the program ended with $status, expected $1"
}

# start_phone OPTIONS...: the virtual phone on the serial route in the
# program's prefix, flashing into $work/flashed; returns once its device is
# linked into the prefix. The program takes the first serial device it finds,
# so the test holds the prefix's device locks.
start_phone() {
  : "${ORLIX_PHONE:?}"
  "$ORLIX_PHONE" --serial 7 --prefix "$ORLIX_BUILD/wineprefix" --out "$work/flashed" \
    --summary "$work/summary.json" --ready-file "$work/phone.ready" \
    --connect-timeout 120 --timeout 300 "$@" > "$work/phone.log" 2>&1 < /dev/null &
  phone_pid=$!
  for _ in $(seq 200); do
    [ -s "$work/phone.ready" ] && return 0
    kill -0 "$phone_pid" 2>/dev/null || fail "the phone ended before it was ready"
    sleep 0.1
  done
  fail "the phone was not ready within 20 s"
}

# expect_phone RESULT: the phone ends by itself and its summary gives RESULT.
expect_phone() {
  local result status
  for _ in $(seq 600); do
    kill -0 "$phone_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$phone_pid" 2>/dev/null && fail "the phone did not end"
  wait "$phone_pid"
  status=$?
  phone_pid=
  [ -f "$work/summary.json" ] || fail "the phone wrote no summary (exit $status)"
  result=$(grep -o '"result":"[a-z-]*"' "$work/summary.json" | head -1)
  [ "$result" = "\"result\":\"$1\"" ] || fail "phone $result (exit $status), expected $1"
}

# expect_tool_runs WORD...: the boot tool ran exactly these commands, in order.
expect_tool_runs() {
  local ran
  ran=$(cut -f1 "$work/rapitool.log" 2> /dev/null | tr '\n' ' ')
  [ "$ran" = "$* " ] || fail "boot tool runs '$ran', expected '$* '"
}

# expect_log_line TEXT: the driver reported the result page's line naming the
# log at the Windows path TEXT.
expect_log_line() { expect "log=Log file: ${1//\\/\\\\}"; }

# expect_failure_text DESCRIPTION SOURCE ...: the result page shows the
# failure header and then, newest first, each record with the file it was
# made in; line numbers are any.
expect_failure_text() {
  local pattern=$EXPECTED_RESULT_HEADER
  while [ $# -ge 2 ]; do
    pattern+="Error Description: $(regex_quote "$1")\\\\r\\\\nInfo: $(regex_quote "$2") \\([0-9]+\\)\\\\r\\\\n\\\\r\\\\n"
    shift 2
  done
  expect_match "$pattern"
}
regex_quote() { printf '%s' "$1" | sed 's/[][\\.*^$+?(){}|]/\\&/g'; }

# notes_to_readme: from the release notes on to the readme page, once the
# layout has been reported and Next is enabled again. The notes page comes up
# in the foreground with the keyboard on Next; once the layout is loaded Next
# is the readme page's default button with the keyboard on it, so that Enter
# goes on.
notes_to_readme() {
  drive page notes --active --focus next
  expect "caption=Orlix Android Flasher for Kestrel"
  expect "next=enabled"
  expect "foreground=yes"
  expect "default=next"
  shot notes
  drive next
  drive page readme --enabled --focus next
  expect "caption=Orlix Android Flasher for Kestrel"
  expect "foreground=yes"
  expect "default=next"
}

# A layout that loads: one partition without data.
GOOD_LAYOUT='cache raw 16m\r\n'
# A layout that fails: a line without its size.
BROKEN_LAYOUT='system raw\r\n'
EXPECTED_RESULT_HEADER='text=Error happen\\r\\nRead below for more information\\r\\n\\r\\n'
