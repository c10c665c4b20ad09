#!/usr/bin/env bash
# The Windows zip holds exactly the installer, the two console programs, the
# notes for users and for package makers and the licence, in one folder named
# after the version: the installer a GUI program, the others console programs,
# all 32-bit, importing system DLLs only and carrying the version, product and
# copyright in their resources; the texts in CRLF lines for Notepad, the notes
# naming the version, the licence the tree's.
# Usage: windows_zip.sh ZIP VERSION PRODUCT COPYRIGHT LICENSE
set -euo pipefail
zip=$(realpath "$1")
version=$2
product=$3
copyright=$4
licence=$5
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

top=orlix-flasher-$version-win32
expected="$top/LICENSE
$top/README-package-makers.txt
$top/README.txt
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
"$here/../check-resources.py" --version "$version" --product "$product" \
  --copyright "Copyright $copyright" "$folder"/*.exe || fail "a program's resources lack the release"

for text in README.txt README-package-makers.txt LICENSE; do
  if grep -qv $'\r$' "$folder/$text"; then fail "a line of $text does not end in CRLF"; fi
done
for note in README.txt README-package-makers.txt; do
  title=$(head -n 1 "$folder/$note")
  grep -qF " $version " <<< "$title" || fail "the first line of $note does not name $version"
done
# The users' note tells what the wizard needs beside it and how to run
# orlix-flash.exe, and where the licence is.
users=$(tr -d '\r' < "$folder/README.txt")
for words in rapitool.exe flash.cfg Readme.txt 'the image files' 'orlix-flash.exe --help' \
  "Copyright $copyright." 'see LICENSE'; do
  grep -qF -- "$words" <<< "$users" || fail "README.txt does not say: $words"
done
tr -d '\r' < "$folder/LICENSE" | cmp -s - "$licence" || fail "LICENSE is not the tree's $licence"
echo "zip: $(echo "$entries" | tr '\n' ' ')"
