#!/usr/bin/env bash
# What the readme page shows for a Readme.txt that is missing, empty, or holds
# a zero byte; in every case Next becomes enabled once the layout has loaded.
variant=$1
TEST_NAME=readme-$variant
source "$(dirname "$0")/lib.sh"

make_package
put flash.cfg "$GOOD_LAYOUT"
case "$variant" in
  missing) shown='Readme.txt for this release is missing.' ;;
  empty)
    put Readme.txt ''
    shown='Readme.txt for this release is missing.'
    ;;
  zero-byte)
    put Readme.txt 'Shown part\r\nsecond line\0hidden after the zero byte\r\n'
    shown='Shown part\r\nsecond line'
    ;;
  *) fail "unknown variant $variant" ;;
esac
start_app
notes_to_readme
expect "heading=Information about Android:"
expect "text=$shown"
shot readme
drive cancel
drive answer yes
wait_app_exit 1
echo "PASS"
