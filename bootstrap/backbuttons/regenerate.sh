#!/bin/sh
# Rebuilds the back-button images with ImageMagick: a left arrow in a round
# face (before Windows 8) or on its own (Windows 8 and later), at 24 pixels
# for 100 % and 30 pixels for 125 %, in the normal, disabled, down and hot looks.
set -e
cd "$(dirname "$0")"
for scale in 100:24 125:30; do
  name=${scale%%:*}; size=${scale##*:}
  c=$(echo "$size" | awk '{print ($1-1)/2}')
  r=$(echo "$size" | awk '{print ($1-2)/2}')
  arrow=$(echo "$size" | awk '{s=$1; printf "%d,%d %d,%d %d,%d %d,%d %d,%d %d,%d %d,%d", s*0.22,s*0.5, s*0.5,s*0.22, s*0.5,s*0.4, s*0.78,s*0.4, s*0.78,s*0.6, s*0.5,s*0.6, s*0.5,s*0.78}')
  for look in normal:#2F6FB7 disabled:#A0A0A0 down:#1F4F87 hot:#4F8FD7; do
    kind=${look%%:*}; colour=${look##*:}
    suffix=""; [ "$kind" = normal ] || suffix="_$(echo "$kind" | tr a-z A-Z)"
    convert -size ${size}x${size} xc:none -fill "$colour" -draw "circle $c,$c $c,1" \
      -fill white -draw "polygon $arrow" -define png:exclude-chunks=date,time \
      PNG32:"back_${name}${suffix}.png"
    convert -size ${size}x${size} xc:none -fill "$colour" -draw "polygon $arrow" \
      -define png:exclude-chunks=date,time PNG32:"back_${name}${suffix}_8.png"
  done
done
