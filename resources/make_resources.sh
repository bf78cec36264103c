#!/usr/bin/env bash
# Draws the project's own icon and splash images with ImageMagick.
# Run from anywhere; writes app.png, app.ico, splash.png and splash_small.png here,
# and the desktop icon theme's sizes and scalable drawing under ../dist/icons/hicolor.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
FONT="${FONT:-DejaVu-Sans-Bold}"

# Icon: a bevelled grey tile with a navy disc and a white eighth note.
convert -size 256x256 xc:'#c0c0c0' \
    -fill '#ffffff' -draw 'polygon 0,0 255,0 247,8 8,8 8,247 0,255' \
    -fill '#404040' -draw 'polygon 255,255 255,0 247,8 247,247 8,247 0,255' \
    -fill '#000080' -draw 'circle 128,128 128,40' \
    -fill '#c0c0c0' -draw 'circle 128,128 128,116' \
    -fill '#000080' -draw 'circle 128,128 128,124' \
    -fill '#ffffff' -draw 'ellipse 108,168 26,19 0,360' \
    -fill '#ffffff' -draw 'rectangle 126,72 138,168' \
    -fill '#ffffff' -draw 'polygon 138,72 176,96 176,116 138,94' \
    app.png
convert app.png -define icon:auto-resize=256,128,64,48,32,16 app.ico

# The desktop's icon theme: the same tile as a scalable drawing (the shapes
# above, in the same 256-unit square) and as PNGs of the usual sizes.
HICOLOR=../dist/icons/hicolor
ICON_NAME=io.github.tunwick.Tunwick
mkdir -p "$HICOLOR/scalable/apps"
cat >"$HICOLOR/scalable/apps/$ICON_NAME.svg" <<'SVG'
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <title>Tunwick</title>
  <rect width="256" height="256" fill="#c0c0c0"/>
  <polygon points="0,0 256,0 248,8 8,8 8,248 0,256" fill="#ffffff"/>
  <polygon points="256,256 256,0 248,8 248,248 8,248 0,256" fill="#404040"/>
  <circle cx="128.5" cy="128.5" r="88" fill="#000080"/>
  <circle cx="128.5" cy="128.5" r="12" fill="#c0c0c0"/>
  <circle cx="128.5" cy="128.5" r="4" fill="#000080"/>
  <ellipse cx="108.5" cy="168.5" rx="26" ry="19" fill="#ffffff"/>
  <rect x="126" y="72" width="13" height="97" fill="#ffffff"/>
  <polygon points="139,72 177,96 177,117 139,95" fill="#ffffff"/>
</svg>
SVG
for size in 16 32 48 64 128 256; do
    mkdir -p "$HICOLOR/${size}x${size}/apps"
    convert app.png -filter Lanczos -resize "${size}x${size}" -strip \
        "$HICOLOR/${size}x${size}/apps/$ICON_NAME.png"
done

# Splash: the tile beside the name on the window's grey, with a navy progress stripe.
make_splash() {
    local width=$1 height=$2 out=$3
    local icon=$((height * 55 / 100))
    local pt=$((height * 22 / 100))
    convert -size "${width}x${height}" xc:'#c0c0c0' \
        -fill '#ffffff' -draw "rectangle 0,0 $((width - 1)),3" -draw "rectangle 0,0 3,$((height - 1))" \
        -fill '#404040' -draw "rectangle 0,$((height - 4)) $((width - 1)),$((height - 1))" \
        -draw "rectangle $((width - 4)),0 $((width - 1)),$((height - 1))" \
        \( app.png -resize "${icon}x${icon}" \) -geometry "+$((height * 12 / 100))+$((height * 15 / 100))" -composite \
        -font "$FONT" -pointsize "$pt" -fill '#000000' \
        -annotate "+$((height * 12 / 100 + icon + height * 10 / 100))+$((height * 15 / 100 + icon * 62 / 100))" 'Tunwick' \
        -pointsize "$((pt * 40 / 100))" -fill '#404040' \
        -annotate "+$((height * 12 / 100 + icon + height * 10 / 100))+$((height * 15 / 100 + icon * 92 / 100))" 'playlists into music files' \
        -fill '#000080' -draw "rectangle $((height * 12 / 100)),$((height * 82 / 100)) $((width - height * 12 / 100)),$((height * 86 / 100))" \
        "$out"
}
make_splash 1440 720 splash.png
make_splash 640 320 splash_small.png
