#!/usr/bin/env bash
# The installer at work, from a fresh machine: installs what is missing, builds
# the host tools and the Windows program, makes a sample package for the
# Kestrel phone in build/demo/package and runs the real wizard under Wine
# against the virtual phone on the serial route.
#
# With a reachable display the wizard opens there for you to click through.
# Without one (or with --headless) the demo starts its own X server, drives
# the wizard itself, prints each page and saves a screenshot of each in
# build/demo/screenshots. Exit status 0 only after a complete installation
# whose flashed partitions equal the package's images, or after the failure
# the phone was asked for, reported by the wizard.
#
# Options after -- go to the virtual phone, to rehearse a faulty one, e.g.
#   tools/demo.sh -- --ebk-status 1:0=2     (the phone refuses block 0 of boot)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD

usage="Usage: tools/demo.sh [--headless] [-- PHONE-OPTIONS...]"
headless=0
phone_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --)
      shift
      phone_options=("$@")
      break
      ;;
    -h | --help)
      sed -n '2,15s/^# \{0,1\}//p' "$0"
      echo "$usage"
      exit 0
      ;;
    *)
      echo "$usage" >&2
      exit 2
      ;;
  esac
  shift
done

demo=$root/build/demo
logs=$demo/logs
pkg=$demo/package
flashed=$demo/flashed
shots=$demo/screenshots
native=$root/build/native
windows=$root/build/windows
phone_program=$native/tools/virtual-phone/virtual-phone
checker=$native/tools/orlix-check/orlix-check
app=$windows/ui/orlix-flasher.exe
rapitool=$windows/tools/rapitool-standin/rapitool.exe
driver=$windows/tests/ui/exe/gui-driver.exe
prefix=$windows/wineprefix
serial=0

say() { printf '%s\n' "$*"; }
step() { printf '\n== %s\n' "$*"; }
die() {
  printf '\nDEMO FAILED: %s\n' "$*" >&2
  exit 1
}
# show_log FILE: the end of a log, for a failure message.
show_log() {
  [ -s "$1" ] || return 0
  say "--- last lines of $1:" >&2
  tail -n 25 "$1" | sed 's/^/  /' >&2
}

xvfb_pid=
phone_pid=
app_pid=
wineserver_started=0

# Everything the demo started ends with it, whatever way it ends.
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null
  fi
  if [ -n "$phone_pid" ] && kill -0 "$phone_pid" 2>/dev/null; then
    # Interrupted, the phone removes its device from the prefix.
    kill "$phone_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$phone_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$phone_pid" 2>/dev/null
  fi
  if [ "$wineserver_started" = 1 ]; then
    timeout 30 wineserver -k >/dev/null 2>&1
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
    wait "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'say "interrupted" >&2; exit 130' INT TERM

mkdir -p "$logs" || die "cannot create $logs"

# run_logged NAME COMMAND...: COMMAND with its output in logs/NAME.log.
run_logged() {
  local name=$1
  shift
  say "   $*"
  "$@" > "$logs/$name.log" 2>&1 < /dev/null || {
    show_log "$logs/$name.log"
    die "'$*' failed (full output in $logs/$name.log)"
  }
}

step "Setting up the machine (tools/setup.sh)"
tools/setup.sh || die "tools/setup.sh could not install the packages it needs"

step "Building the host tools and the Windows program"
jobs=$(nproc 2>/dev/null || echo 4)
run_logged configure-native cmake --preset native
run_logged build-native cmake --build --preset native -j "$jobs" --target virtual-phone orlix-check
run_logged configure-windows cmake --preset windows
run_logged build-windows cmake --build --preset windows -j "$jobs" \
  --target orlix-flasher rapitool_standin gui_driver
for f in "$phone_program" "$checker" "$app" "$rapitool" "$driver"; do
  [ -x "$f" ] || [ -f "$f" ] || die "the build did not make $f"
done

step "Making the sample package in ${pkg#"$root"/}"
rm -rf "$pkg" "$flashed" "$shots" || die "cannot clear the old demo files in $demo"
mkdir -p "$pkg" "$shots" || die "cannot create $pkg"
# Partitions that carry data, with the size of their image files.
images=(boot.img:2621440 system.img:5767168 recovery.img:3145728)
for entry in "${images[@]}"; do
  head -c "${entry#*:}" /dev/urandom > "$pkg/${entry%%:*}" || die "cannot write $pkg/${entry%%:*}"
done
printf '%s\r\n' \
  '; Orlix Android for Kestrel - sample package made by tools/demo.sh' \
  '; name    type|flags  size          image' \
  'misc      raw         1m                          ; stays empty' \
  'boot      raw|boot    4m            boot.img' \
  'system    ya|ro       filesize+8m   system.img' \
  'recovery  raw         4m            recovery.img' \
  'cache     raw|nospr   16m' \
  'userdata  ya|asize    allsize' > "$pkg/flash.cfg"
printf '%s\r\n' \
  'Orlix Android for Kestrel - sample package' \
  '' \
  'This package was made by tools/demo.sh for a rehearsal: its images hold' \
  'random bytes and its phone is the virtual phone, not a real Kestrel.' \
  '' \
  'Partitions: boot, system and recovery are written from their images;' \
  'misc and cache are left empty; userdata takes the rest of the flash.' > "$pkg/Readme.txt"
cp "$app" "$pkg/orlix-flasher.exe" && cp "$rapitool" "$pkg/rapitool.exe" ||
  die "cannot copy the program and the stand-in boot tool into $pkg"
say "   $(ls "$pkg" | tr '\n' ' ')"
"$checker" "$pkg" > "$logs/orlix-check.log" 2>&1 || {
  show_log "$logs/orlix-check.log"
  die "orlix-check rejected the sample package"
}
# The table and the totals; the layout block's bytes are in the log.
sed -n '1,/^total:/s/^/   /p' "$logs/orlix-check.log"

# Wine in the build's own prefix, as build/windows/wine-run has it, but on the
# demo's display.
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml=;winusb=n"

step "Preparing the display and the Wine prefix"
for pid in $(pgrep wineserver 2>/dev/null); do
  if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
    die "a Wine server already runs in $prefix (a test run?). Wait for it to end, or stop it with: WINEPREFIX=$prefix wineserver -k"
  fi
done
display_ok() { [ -n "${DISPLAY:-}" ] && timeout 10 xdotool getdisplaygeometry >/dev/null 2>&1; }
if [ "$headless" = 0 ] && display_ok; then
  say "   display $DISPLAY: the wizard opens there for you"
else
  headless=1
  [ -n "${DISPLAY:-}" ] && say "   display ${DISPLAY} not used"
  for n in $(seq 150 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp < /dev/null > "$logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:$n
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  display_ok || {
    show_log "$logs/xvfb.log"
    die "the X server (Xvfb :$n) did not start"
  }
  say "   no display: started Xvfb on $DISPLAY; the demo drives the wizard itself"
fi
[ -f "$prefix/.orlix-ready" ] || say "   creating the Wine prefix $prefix (takes a while once)"
timeout 600 tests/wine/prepare-prefix.sh > "$logs/prefix.log" 2>&1 || {
  show_log "$logs/prefix.log"
  die "could not create the Wine prefix $prefix"
}
# A prefix made before the set-up installed Wine's own fonts into it: without
# them the dialogs come out wider than their background picture.
if [ ! -f "$prefix/drive_c/windows/Fonts/tahoma.ttf" ]; then
  cp -f /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/" ||
    die "cannot copy Wine's fonts into $prefix (is fonts-wine installed?)"
  say "   installed Wine's fonts into the prefix"
fi
# A phone left over from an earlier run would be taken instead of ours.
for link in "$prefix"/dosdevices/wceusbsh0*; do
  [ -L "$link" ] || continue
  if [ -e "$link" ]; then
    die "$link is in use (another virtual phone running?); end it first"
  fi
  rm -f "$link" && say "   removed the stale device link $link"
done
setsid wineserver -p < /dev/null > /dev/null 2>&1 || die "wineserver did not start"
wineserver_started=1
# Wine's background services start with the first program: start them here,
# detached from the demo's output.
setsid timeout 120 wine cmd /c exit < /dev/null > /dev/null 2>&1

step "Starting the virtual phone (serial route, \\\\.\\WCEUSBSH00$serial)"
connect_limit=120
[ "$headless" = 0 ] && connect_limit=3600
rm -f "$demo/phone-summary.json" "$demo/phone.ready"
# The pauses are the phone's: it answers a little slowly, so that the connect
# and the progress page stay long enough to be seen.
"$phone_program" --serial "$serial" --prefix "$prefix" --out "$flashed" \
  --summary "$demo/phone-summary.json" --ready-file "$demo/phone.ready" \
  --connect-timeout "$connect_limit" --timeout "$((connect_limit + 600))" \
  --delay rdy=2 --delay nxt=0.25 "${phone_options[@]}" < /dev/null > "$logs/phone.log" 2>&1 &
phone_pid=$!
for _ in $(seq 200); do
  [ -s "$demo/phone.ready" ] && break
  kill -0 "$phone_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$demo/phone.ready" ] || {
  show_log "$logs/phone.log"
  die "the virtual phone did not get ready"
}
say "   $(cat "$demo/phone.ready")"
rm -f "$demo/phone.ready"

step "Running the wizard"
(cd "$pkg" && exec wine orlix-flasher.exe) < /dev/null > "$logs/wizard.log" 2>&1 &
app_pid=$!

# drive ARGS...: gui-driver's report in $logs/driver.out; false when it fails.
drive() {
  timeout 600 wine "$driver" "$@" < /dev/null > "$logs/driver.raw" 2>&1
  local status=$?
  tr -d '\r' < "$logs/driver.raw" > "$logs/driver.out"
  return "$status"
}
field() { sed -n "s/^$1=//p" "$logs/driver.out" | head -n 1; }
# The driver's escaped texts as they read.
unescape() { printf '%b' "$1" | tr -d '\r'; }
driver_failed() {
  show_log "$logs/driver.out"
  show_log "$logs/wizard.log"
  show_log "$logs/phone.log"
  die "$*"
}

shot_number=0
shot() {
  local rect x y w h file
  shot_number=$((shot_number + 1))
  file=$(printf '%s/%02d-%s.png' "$shots" "$shot_number" "$1")
  rect=$(field rect)
  IFS=, read -r x y w h <<< "$rect"
  # Let the page finish painting before the picture.
  sleep 0.3
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$file" 2>> "$logs/import.log" ||
    die "could not save the screenshot $file"
}

# await PAGE [CAPTION-PREFIX] SECONDS: waits for PAGE (with its caption
# beginning so); true once it shows, false when the result page shows instead,
# the demo fails when neither comes in time.
await() {
  local want=$1 caption=${3:+$2} seconds=${3:-$2} deadline page
  deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$app_pid" 2>/dev/null || driver_failed "the wizard ended unexpectedly"
    if drive page --timeout 1000; then
      page=$(field page)
      if [ "$page" = "$want" ] && [[ "$(field caption)" == "$caption"* ]]; then return 0; fi
      if [ "$page" = result ]; then return 1; fi
    fi
    sleep 0.1
  done
  driver_failed "no $want page${caption:+ with the caption '$caption...'} within $seconds s"
}

# await_result: the result page, which follows within moments of the phone's
# end; a wizard that stays on its page after that has hung.
await_result() {
  local deadline=$((SECONDS + 600))
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$app_pid" 2>/dev/null || driver_failed "the wizard ended unexpectedly"
    if drive page --timeout 1000 && [ "$(field page)" = result ]; then return 0; fi
    if ! kill -0 "$phone_pid" 2>/dev/null && [ "$deadline" -gt $((SECONDS + 30)) ]; then
      deadline=$((SECONDS + 30))
    fi
    sleep 0.1
  done
  if kill -0 "$phone_pid" 2>/dev/null; then
    driver_failed "no result page within 600 s"
  fi
  driver_failed "the phone has ended ($(grep -o '"result":"[a-z-]*"' "$demo/phone-summary.json" 2>/dev/null | head -n 1)) but the wizard stayed on its $(field page) page for 30 s more: the installer hung"
}

show_page() {
  say "-- $(field page) page  [$(field caption)]"
  say "   heading: $(unescape "$(field heading)")"
  if [ -n "$(field status)" ]; then say "   status:  $(unescape "$(field status)")"; fi
}

# wait_wizard_end SECONDS: the wizard's own end, within SECONDS.
wait_wizard_end() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$app_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || die "the wizard did not end within $1 s"
    sleep 0.2
  done
  wait "$app_pid" 2>/dev/null
  app_pid=
}

if [ "$headless" = 1 ]; then
  await notes 60 && drive page notes --enabled || driver_failed "the release notes page did not come up"
  show_page
  shot notes
  drive next || driver_failed "could not press Next"
  drive page readme --enabled || driver_failed "the readme page did not come up"
  show_page
  say "   text:    $(unescape "$(field text)" | head -n 1) ..."
  shot readme
  drive next || driver_failed "could not press Next"
  if await connect 60; then
    show_page
    shot connect
    if await progress "Speed " 120; then
      show_page
      shot progress
    fi
  fi
  await_result
  show_page
  shot result
  final=$(unescape "$(field text)")
  say "   final text:"
  printf '%s\n' "$final" | sed 's/^/     /'
  drive next || driver_failed "could not press Next on the result page"
  wait_wizard_end 60
else
  say "   The wizard is open on $DISPLAY: click Next on each page."
  say "   (The demo waits up to an hour for it to close.)"
  wait_wizard_end 3600
fi

step "Checking what the phone received"
for _ in $(seq 300); do
  kill -0 "$phone_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$phone_pid" 2>/dev/null; then
  kill "$phone_pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$phone_pid" 2>/dev/null || break; sleep 0.1; done
fi
wait "$phone_pid" 2>/dev/null
phone_pid=
sed -n '/^Layout verdict/,$s/^/   /p' "$logs/phone.log"
read -r outcome words < <(python3 tools/demo_outcome.py "$demo/phone-summary.json")
case "$outcome" in
  asked) ;;
  missed) die "the phone was asked to fail ($words), but it never came to that: the installation completed" ;;
  unasked) die "the installation did not complete (phone: $words; its log: $logs/phone.log)" ;;
  completed) ;;
  *) die "tools/demo_outcome.py could not read $demo/phone-summary.json" ;;
esac

if [ "$outcome" = asked ]; then
  # The wizard's log holds the failure's records with their causes, newest
  # first, and the result page's text after them.
  report=$(tr -d '\r' < "$pkg/orlix-flasher.log" 2>/dev/null | awk '
    /^[0-9-]+ [0-9:.]+  installation failed:$/ { on = 1; found = 1; next }
    on && /^[0-9-]+ [0-9:.]+  / { on = 0 }
    on { sub(/^ +/, ""); print }
    END { exit !found }') ||
    die "$words, as asked, but the wizard's log ($pkg/orlix-flasher.log) records no failed installation"
  if [ "$headless" = 1 ] && [[ "$final" != "Error happen"* ]]; then
    die "$words, as asked, but the result page does not show the failure report"
  fi
  step "Done: the failure asked for"
  say "   $words, as asked; the failure report:"
  printf '%s\n' "$report" | sed 's/^/     /'
  say "   the wizard's log:   $pkg/orlix-flasher.log"
else
  # Each partition got exactly the first data-length bytes of its image: here
  # the whole image, as the layout gives each enough room.
  for entry in "${images[@]}"; do
    name=${entry%%:*}
    cmp -s "$pkg/$name" "$flashed/$name" || die "$flashed/$name differs from $pkg/$name"
    say "   $name: ${entry#*:} bytes, equal to the package's image"
  done
  step "Done: the installation completed"
  say "   flashed partitions: $flashed/"
fi
say "   phone summary:      $demo/phone-summary.json"
if [ "$headless" = 1 ]; then
  say "   screenshots:        $shots/"
  ls "$shots" | sed 's/^/     /'
fi
say "   logs:               $logs/"
exit 0
