#!/bin/sh
# Builds clipboard_play.dll with MinGW-w64: ./build.sh [i686|x86_64] [output folder]
# The player that ships is 32-bit: build i686 for it (x86_64 for a 64-bit player).
set -e
arch=${1:-i686}
out=${2:-.}
here=$(cd "$(dirname "$0")" && pwd)
case $arch in
  i686) a4=@4; a12=@12 ;;
  x86_64) a4=; a12= ;;
  *) echo "usage: build.sh [i686|x86_64] [output folder]" >&2; exit 2 ;;
esac
mkdir -p "$out"
sed -e "s/@ARG4@/$a4/" -e "s/@ARG12@/$a12/" "$here/clipboard_play.def.in" |
  iconv -f UTF-8 -t GBK >"$out/clipboard_play.def"
"$arch-w64-mingw32-gcc" -O2 -Wall -shared -static-libgcc -I"$here/../../plugins" \
  -o "$out/clipboard_play.dll" "$here/clipboard_play.c" "$out/clipboard_play.def"
echo "$out/clipboard_play.dll"
