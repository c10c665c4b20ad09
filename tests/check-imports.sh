#!/usr/bin/env bash
# Fails when a Windows executable imports a DLL that is not part of the system.
set -u
status=0
for exe in "$@"; do
  dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  for dll in $dlls; do
    case "$(echo "$dll" | tr '[:upper:]' '[:lower:]')" in
      kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|msvcrt.dll|advapi32.dll|setupapi.dll|shell32.dll|ws2_32.dll|ole32.dll) ;;
      *) echo "$exe imports $dll"; status=1 ;;
    esac
  done
done
exit $status
