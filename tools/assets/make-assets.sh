#!/usr/bin/env bash
# Draws the pictures the programs carry (ImageMagick) into assets/. Run by hand after changing a
# picture; the outputs are committed and embedded by the build.
set -euo pipefail
out=$(cd "$(dirname "$0")/../.." && pwd)/assets
mkdir -p "$out"
accent='#2f9bff'; light='#e6e8ee'; dim='#9aa0ab'; back='#1e1f24'; red='#ff5a4e'
cjk=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# draw <name> <size> <scale> <draw args...>: drawn at scale x the size, then reduced (smooth edges);
# <name>_2x.png is the same reduced to twice the size, for screens at 150 % and more.
draw() {
  local name=$1 size=$2 k=$3; shift 3
  local big=$((size * k)) large=$((size * 2))
  convert -size ${big}x${big} xc:none "$@" -filter Lanczos -resize ${size}x${size} -depth 8 \
    -define png:exclude-chunks=date,time -strip "PNG32:$out/$name.png"
  convert -size ${big}x${big} xc:none "$@" -filter Lanczos -resize ${large}x${large} -depth 8 \
    -define png:exclude-chunks=date,time -strip "PNG32:$out/${name}_2x.png"
}

# Play / pause, 40 x 40: a blue disc with the sign.
draw play 40 8 -fill "$accent" -draw "circle 160,160 160,6" -fill white -draw "polygon 124,96 124,224 232,160"
draw pause 40 8 -fill "$accent" -draw "circle 160,160 160,6" -fill white \
  -draw "roundrectangle 108,96 146,224 8,8" -draw "roundrectangle 174,96 212,224 8,8"

# Sound on / muted, 15 x 15.
speaker="polygon 8,44 32,44 64,16 64,104 32,76 8,76"
draw sound 15 8 -fill "$light" -draw "$speaker" -fill none -stroke "$light" -strokewidth 9 \
  -draw "arc 52,34 96,86 -60,60" -draw "arc 56,14 116,106 -55,55"
draw muted 15 8 -fill "$dim" -draw "$speaker" -fill none -stroke "$red" -strokewidth 11 \
  -draw "line 78,40 114,80" -draw "line 114,40 78,80"

# Keep on top: a pin, filled blue when on, grey outline when off (20 x 20).
pin="polygon 60,14 100,14 94,22 94,72 112,92 48,92 66,72 66,22"
draw ontop 20 8 -fill "$accent" -draw "$pin" -fill "$accent" -draw "rectangle 76,92 84,150"
draw notop 20 8 -fill none -stroke "$dim" -strokewidth 8 -draw "$pin" -fill "$dim" -stroke none \
  -draw "rectangle 76,96 84,150"

# Plug-in panel default tile, 50 x 50: a plug on a rounded panel.
draw plugin 50 8 -fill '#2a2c33' -stroke '#3c3f48' -strokewidth 6 -draw "roundrectangle 8,8 392,392 60,60" \
  -stroke none -fill "$accent" -draw "roundrectangle 120,150 280,270 30,30" \
  -fill "$light" -draw "roundrectangle 150,70 180,160 10,10" -draw "roundrectangle 220,70 250,160 10,10" \
  -fill "$accent" -draw "rectangle 185,265 215,340"

# The main window's corner picture, 40 x 40.
draw appicon 40 8 -fill "$accent" -draw "roundrectangle 8,8 312,312 64,64" \
  -fill white -draw "polygon 112,84 112,236 236,160"

# The program's icon (Explorer, Start menu, shortcuts): the same mark, drawn at 256 and reduced to
# every size the shell asks for.
convert -size 1024x1024 xc:none -fill "$accent" -draw "roundrectangle 32,32 992,992 200,200" \
  -fill white -draw "polygon 360,270 360,754 756,512" -filter Lanczos -resize 256x256 -depth 8 \
  -strip -define icon:auto-resize=256,48,32,24,16 "$out/appicon.ico"

# Bottom-bar glyphs, 25 x 25, light grey on nothing.
g="-fill $light -stroke none"
draw stop 25 8 $g -draw "roundrectangle 52,52 148,148 12,12"
draw back 25 8 $g -draw "polygon 96,52 96,148 30,100" -draw "polygon 168,52 168,148 102,100"
draw forward 25 8 $g -draw "polygon 32,52 32,148 98,100" -draw "polygon 104,52 104,148 170,100"
draw subtitle 25 8 -fill none -stroke "$light" -strokewidth 12 -draw "roundrectangle 16,40 184,160 18,18" \
  -stroke none -fill "$light" -draw "rectangle 44,92 100,104" -draw "rectangle 112,92 156,104" \
  -draw "rectangle 44,118 84,130" -draw "rectangle 96,118 156,130"
draw fullscreen 25 8 -fill none -stroke "$light" -strokewidth 14 \
  -draw "polyline 24,72 24,24 72,24" -draw "polyline 128,24 176,24 176,72" \
  -draw "polyline 176,128 176,176 128,176" -draw "polyline 72,176 24,176 24,128"
draw tools 25 8 $g -draw "roundrectangle 28,28 92,92 10,10" -draw "roundrectangle 108,28 172,92 10,10" \
  -draw "roundrectangle 28,108 92,172 10,10" -fill none -stroke "$light" -strokewidth 12 \
  -draw "roundrectangle 114,114 166,166 10,10"
draw menu 25 8 $g -draw "roundrectangle 28,40 172,56 6,6" -draw "roundrectangle 28,92 172,108 6,6" \
  -draw "roundrectangle 28,144 172,160 6,6"

# The engine's idle logo: 370 x 110, 32 bits per pixel BMP (opaque), on the black of the video area.
convert -size 1480x440 xc:black \
  -fill "$accent" -draw "roundrectangle 40,60 360,380 70,70" -fill white -draw "polygon 150,140 150,300 290,220" \
  -font "$bold" -pointsize 170 -fill "$light" -annotate +410+250 'QVplayer' \
  -font "$cjk" -pointsize 64 -fill "$dim" -annotate +420+360 '本地文件 · 网络地址 · 磁力链接' \
  -filter Lanczos -resize 370x110 -alpha set -define bmp3:alpha=true -strip "BMP3:$out/logo.bmp"
ls -l "$out"
