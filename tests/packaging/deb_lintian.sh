#!/usr/bin/env bash
# lintian finds no error in the Debian package; its warnings are printed.
# Usage: deb_lintian.sh DEB
set -euo pipefail
lintian --fail-on error --info "$1"
