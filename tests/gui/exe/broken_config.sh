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
expect_match "${EXPECTED_RESULT_HEADER}Error Description: Config load failed\\.\\\\r\\\\nInfo: [^ ]+\\.cpp \\([0-9]+\\)\\\\r\\\\n\\\\r\\\\nError Description: CONFIG: params are missing\\\\r\\\\nInfo: [^ ]+\\.cpp \\([0-9]+\\)\\\\r\\\\n\\\\r\\\\n"
shot result
drive next
wait_app_exit 1
echo "PASS"
