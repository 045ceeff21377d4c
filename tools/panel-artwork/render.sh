#!/bin/sh
# Re-render the panel artwork into resources/panel-background.png.
# usage: tools/panel-artwork/render.sh   (from anywhere; takes a few minutes)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../resources/panel-background.png"

if ! command -v povray >/dev/null 2>&1 || ! /usr/bin/python3 -c 'import numpy, PIL' 2>/dev/null; then
    apt-get update && apt-get install -y povray python3-numpy python3-pil
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# POV-Ray only writes below the current directory or /tmp, hence the hop
cd "$here"
povray -Ipanel.pov -O"$work/panel.hdr" +W2048 +H768 \
    +A0.03 +AM2 +R3 +J0.8 +FH -D -V +WT"$(nproc)"
/usr/bin/python3 develop.py "$work/panel.hdr" "$out"
echo "wrote $(cd "$(dirname "$out")" && pwd)/panel-background.png"
