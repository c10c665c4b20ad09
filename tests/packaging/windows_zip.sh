#!/usr/bin/env bash
# The Windows zip holds exactly the installer, the two console programs and
# the note for package makers, in one folder named after the version: the
# installer a GUI program, the others console programs, all 32-bit and
# importing system DLLs only; the note in CRLF lines for Notepad.
# Usage: windows_zip.sh ZIP VERSION
set -euo pipefail
zip=$(realpath "$1")
version=$2
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

top=orlix-flasher-$version-win32
expected="$top/README-package-makers.txt
$top/orlix-check.exe
$top/orlix-flash.exe
$top/orlix-flasher.exe"
entries=$(cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
diff -u <(echo "$expected") <(echo "$entries") || fail "the zip's files differ (- expected, + in $zip)"
(cd "$work" && cmake -E tar xf "$zip")
folder=$work/$top

# subsystem EXE WORDS: the PE subsystem objdump names, e.g. "Windows GUI".
subsystem() {
  local header
  header=$(i686-w64-mingw32-objdump -p "$folder/$1")
  grep -q 'file format pei-i386' <<< "$header" || fail "$1 is not a 32-bit Windows program"
  grep -q "^Subsystem.*($2)" <<< "$header" || fail "$1 is not a $2 program"
}
subsystem orlix-flasher.exe "Windows GUI"
subsystem orlix-flash.exe "Windows CUI"
subsystem orlix-check.exe "Windows CUI"
"$here/../check-imports.sh" "$folder"/*.exe || fail "a program imports more than system DLLs"

note=$folder/README-package-makers.txt
if grep -qv $'\r$' "$note"; then fail "a line of the note does not end in CRLF"; fi
title=$(head -n 1 "$note")
grep -qF " $version " <<< "$title" || fail "the note's first line does not name $version"
echo "zip: $(echo "$entries" | tr '\n' ' ')"
