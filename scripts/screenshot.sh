#!/usr/bin/env bash
# Makes the README's picture of the main window: under Xvfb, with the controller stand-in on
# loopback, the program converts a small drawing, and the screen is saved as
# docs/images/main-window.png (or the file given). Nothing of the user's own settings or lists is
# touched: the program runs from a private copy with private settings folders.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$top/docs/images/main-window.png}")

"$top/scripts/install-deps.sh"
build=${VZ_RELEASE_BUILD_DIR:-$top/build/release}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVZ_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vedidoz dspsim deskutil >/dev/null

work=$(mktemp -d -t vedidoz-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home" "$work/config" "$work/data" "$work/runtime" "$work/docs"
chmod 700 "$work/runtime"
# The list file lies beside the program: a copy keeps the real one out of the picture.
cp "$build/app/vedidoz" "$work/bin/"
cat >"$work/Outline.dxf" <<'DXF'
0
SECTION
2
ENTITIES
0
POLYLINE
66
1
62
1
0
VERTEX
10
0
20
0
0
VERTEX
10
100
20
0
0
VERTEX
10
100
20
50
0
SEQEND
0
ENDSEC
0
EOF
DXF

cat >"$work/session.sh" <<EOF
#!/usr/bin/env bash
set -u
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/runtime" XDG_DOCUMENTS_DIR="$work/docs" QT_QPA_PLATFORM=xcb
export VEDIDOZ_DSP_DISCOVERY_ADDRESS=127.0.0.1
export VEDIDOZ_DSP_DISCOVERY_PORT=\$(shuf -i 20000-39999 -n 1)
export VEDIDOZ_DSP_LINK_PORT=\$(shuf -i 40000-59999 -n 1)
export VEDIDOZ_HANDOVER_PORT=\$(shuf -i 10000-19999 -n 1)
"$build/tools/dspsim/dspsim" --name "Stand-in DSP" >"$work/dspsim.log" 2>&1 &
sim=\$!
"$work/bin/vedidoz" "$work/Outline.dxf" >"$work/vedidoz.log" 2>&1 &
program=\$!
for _ in \$(seq 1 300); do
  [ -e "$work/docs/Vedidoz/Vedidoz.CATL/Outline.PIC" ] && break
  sleep 0.1
done
# The splash closes after 2.4 s.
sleep 3
"$build/tools/deskutil/deskutil" shot "$out"
status=\$?
kill \$program \$sim 2>/dev/null
wait 2>/dev/null
exit \$status
EOF
chmod +x "$work/session.sh"
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1024x768x24" "$work/session.sh"
echo "wrote $out"
