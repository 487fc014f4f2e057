#!/usr/bin/env bash
# The corpora's metafiles drawn by our reader beside LibreOffice's renders of them: for each file
# the recall and precision of our lines against LibreOffice's ink (vz_metafile_lo_bench), as a
# markdown table, then the medians.
#   bench/metafile_lo_bench.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR holds bench/vz_metafile_lo_bench (a build with -DVZ_BENCH=ON); the renders are kept in
# WORK_DIR (a new temporary folder by default) and made again only where missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: $0 BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d)}
corpora="$top/../shared/corpora"
bin="$build/bench/vz_metafile_lo_bench"
mkdir -p "$work"
mapfile -t files < <(find "$corpora/wmf" "$corpora/emf" -type f \( -iname '*.wmf' -o -iname '*.emf' \) | sort)
# One render a file, named after the file's path under the corpora (names repeat across folders).
render() { local rel=${1#"$corpora"/}; echo "$work/${rel//\//_}.png"; }
todo=()
for f in "${files[@]}"; do
  [[ -s "$(render "$f")" ]] || todo+=("$f")
done
if ((${#todo[@]} > 0)); then
  # An A4 page of 4000 pixels across: the drawing lies on it at its own size.
  mkdir -p "$work/out"
  soffice --headless --convert-to \
    'png:draw_png_Export:{"PixelWidth":{"type":"long","value":"4000"},"PixelHeight":{"type":"long","value":"5657"}}' \
    --outdir "$work/out" "${todo[@]}" >"$work/soffice.log" 2>&1 || true
  for f in "${todo[@]}"; do
    name=$(basename "${f%.*}").png
    [[ -s "$work/out/$name" ]] && mv "$work/out/$name" "$(render "$f")"
  done
fi
echo "| file | recall | precision | note |"
echo "|---|---:|---:|---|"
: >"$work/figures"
for f in "${files[@]}"; do
  read -r recall precision note < <("$bin" "$f" "$(render "$f")"; echo) || true
  echo "| ${f#"$corpora"/} | $recall | $precision | ${note:-} |"
  [[ "$recall" != "-" ]] && echo "$recall $precision" >>"$work/figures"
done
median() { sort -g | awk '{v[NR]=$1} END {if (NR) print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
echo
echo "files measured: $(wc -l <"$work/figures"); median recall $(cut -d' ' -f1 "$work/figures" | median)," \
  "median precision $(cut -d' ' -f2 "$work/figures" | median)"
