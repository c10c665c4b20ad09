#!/usr/bin/env bash
# Creates the Wine prefix named by WINEPREFIX on first use, once, even when
# several tests start at the same moment.
set -eu
fonts() {
  # Wine's own fonts in the prefix: without them "MS Shell Dlg" falls back to a
  # wider font, dialog units grow and the pages outgrow their background.
  cp -f /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
}
if [ -f "$WINEPREFIX/.orlix-ready" ]; then
  [ -f "$WINEPREFIX/drive_c/windows/Fonts/tahoma.ttf" ] || fonts
  exit 0
fi
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
[ -f "$WINEPREFIX/.orlix-ready" ] && exit 0
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 </dev/null
# A virtual desktop by default: without a window manager every hide or destroy
# of a window costs about two seconds.
cat > "$WINEPREFIX/orlix.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"
REG
wine regedit /S "$WINEPREFIX/orlix.reg" >/dev/null 2>&1 </dev/null
wineserver -w
fonts
touch "$WINEPREFIX/.orlix-ready"
