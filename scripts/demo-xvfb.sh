#!/usr/bin/env bash
# Shows the program at work under Xvfb, through scripts/run.sh, and says what happened:
#   1. scripts/run.sh some.dxf starts the program (with the controller stand-in on loopback),
#      which converts the drawing into the row's catalog folder;
#   2. a second scripts/run.sh other.dxf hands its file to the running program and ends;
#   3. with the row's clipboard watch switched on (Ctrl+Alt+C, typed with xdotool), a bitmap put
#      on the clipboard is converted.
# The user's own settings are not touched (private settings folders); the program's list file is
# put aside for the demonstration and restored afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/install-deps.sh"
build=${VZ_RELEASE_BUILD_DIR:-$top/build/release}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVZ_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vedidoz dspsim deskutil vzlist >/dev/null

work=$(mktemp -d -t vedidoz-demo.XXXXXX)
list="$build/app/Vedidoz.cvl"
restore() {
  if [ -e "$work/Vedidoz.cvl.saved" ]; then mv -f "$work/Vedidoz.cvl.saved" "$list"; else rm -f "$list"; fi
  rm -rf "$work"
}
[ -e "$list" ] && mv "$list" "$work/Vedidoz.cvl.saved"
trap restore EXIT
mkdir -p "$work/config" "$work/data" "$work/runtime" "$work/out"
chmod 700 "$work/runtime"
dxf='0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n62\n3\n10\n0\n20\n0\n11\n100\n21\n60\n0\nENDSEC\n0\nEOF\n'
printf "$dxf" >"$work/some.dxf"
printf "$dxf" >"$work/other.dxf"
# The clipboard's conversions are written to disk too, into the demonstration's folder.
"$build/tools/listtool/vzlist" "$list" --clipboard-to-disk --destination "$work/out"

cat >"$work/session.sh" <<EOF
#!/usr/bin/env bash
set -u
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
export VEDIDOZ_HANDOVER_PORT=\$(shuf -i 10000-19999 -n 1)
wait_for() { for _ in \$(seq 1 300); do [ -e "\$1" ] && return 0; sleep 0.1; done; return 1; }
ok=0
"$top/scripts/run.sh" "$work/some.dxf" >"$work/first.log" 2>&1 &
first=\$!
if wait_for "$work/out/Vedidoz.CATL/some.PIC"; then echo "1. converted some.dxf"; else echo "1. FAILED"; ok=1; fi
timeout 60 "$top/scripts/run.sh" "$work/other.dxf" >"$work/second.log" 2>&1
echo "   second start ended with \$?"
if wait_for "$work/out/Vedidoz.CATL/other.PIC"; then echo "2. other.dxf handed over and converted"; else echo "2. FAILED"; ok=1; fi
window=\$(xdotool search --onlyvisible --name "^Vedidoz converter DSP\$" | head -1)
xdotool windowfocus --sync "\$window" key --clearmodifiers ctrl+alt+c
"$build/tools/deskutil/deskutil" clip-image "$top/resources/images/icon_128.png" 20 &
clip=\$!
if wait_for "$work/out/Vedidoz.CATL/Clipboard-0000.PIC"; then echo "3. the clipboard's bitmap converted"; else echo "3. FAILED"; ok=1; fi
kill \$clip 2>/dev/null
pkill -P \$first 2>/dev/null
wait 2>/dev/null
ls "$work/out/Vedidoz.CATL"
exit \$ok
EOF
chmod +x "$work/session.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$work/session.sh"
