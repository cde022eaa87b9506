#!/usr/bin/env bash
# A wine prefix as a fresh Windows install without the subtitle fonts has it: nothing in
# C:\windows\Fonts (no Arial, no YaHei), DirectWrite listing nothing; only wine's own fonts,
# which GDI knows. `bare_prefix.sh <dir>`; made once, emptied of fonts every time.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
pfx=$1
"$root/tools/wine-prefix" win64 "$pfx"
rm -f "$pfx"/drive_c/windows/Fonts/*.ttf "$pfx"/drive_c/windows/Fonts/*.ttc "$pfx"/drive_c/windows/Fonts/*.otf
