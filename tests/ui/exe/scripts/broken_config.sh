#!/usr/bin/env bash
# A flash.cfg that fails to load: the readme page still enables Next, and Next
# leads to the result page with the failure header and the chain of records.
TEST_NAME=broken-config
source "$(dirname "$0")/lib.sh"

make_package
put flash.cfg "$BROKEN_LAYOUT"
put Readme.txt 'Readme of the broken package\r\n'
start_app
notes_to_readme
expect 'text=Readme of the broken package\r\n'
shot readme
drive next
drive page result
expect "heading=Status:"
expect "next=enabled"
expect_failure_text "Config load failed." engine/install_worker.cpp \
  "CONFIG: params are missing" engine/layout_parser.cpp
shot result
drive next
wait_app_exit 1
echo "PASS"
