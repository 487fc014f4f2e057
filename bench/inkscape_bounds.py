#!/usr/bin/env python3
"""What Inkscape itself takes on the largest real drawings: the measure of the SVG road's bounds
(kInkscapeBounds in engine/svgroad.h).

    inkscape_bounds.py CORPORA OUT [INKSCAPE]

Every SVG of the corpora, Inkscape's own examples and its about screen, and pages of the five
largest examples tiled 16 times (4 x 4, as make_growth_drawings.py tiles them) are exported by
Inkscape into a Windows metafile and into an enhanced one, the two forms the SVG road asks for.
One line per drawing and form: Inkscape's exit status, wall-clock time, and its peak data
(VmData, what RLIMIT_DATA bounds), resident and virtual memory, sampled every 10 ms over Inkscape
and what it started. Each run is bounded at 8 GiB of data, so that a runaway drawing cannot take
the machine. Pages and metafiles are written into OUT only.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_drawings import plain, tile  # noqa: E402

TILED = ["filters.svg", "blend_modes.svg", "car.svgz", "tiger.svgz", "../screens/about.svg"]
SAFETY_DATA = 8 << 30


def status(pid):
    out = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmData", "VmRSS", "VmSize"):
                    out[key] = int(value.split()[0])
    except OSError:
        pass
    return out


def descendants(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                for child in f.read().split():
                    found += [int(child)] + descendants(int(child))
    except OSError:
        pass
    return found


def measure(inkscape, svg, target):
    if os.path.exists(target):
        os.remove(target)
    start = time.monotonic()
    p = subprocess.Popen(["prlimit", "--data=%d" % SAFETY_DATA, inkscape, svg,
                          "--export-filename=" + target],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = {"VmData": 0, "VmRSS": 0, "VmSize": 0}
    while p.poll() is None:
        for pid in [p.pid] + descendants(p.pid):
            for key, value in status(pid).items():
                peak[key] = max(peak[key], value)
        time.sleep(0.01)
    wall = time.monotonic() - start
    size = os.path.getsize(target) if os.path.exists(target) else -1
    print("%-44s %s rc=%4d %7.2f s  data %5d MB  rss %5d MB  vsz %5d MB  out %d bytes" % (
        os.path.basename(svg)[:44], target[-3:], p.returncode, wall, peak["VmData"] >> 10,
        peak["VmRSS"] >> 10, peak["VmSize"] >> 10, size), flush=True)


def main():
    corpora, out = sys.argv[1], sys.argv[2]
    inkscape = sys.argv[3] if len(sys.argv) > 3 else "inkscape"
    os.makedirs(out, exist_ok=True)
    data = subprocess.run([inkscape, "--system-data-directory"], capture_output=True,
                          text=True).stdout.strip()
    examples = os.path.join(data, "examples")
    drawings = []
    for folder, _, names in os.walk(os.path.join(corpora, "svg")):
        drawings += [os.path.join(folder, n) for n in sorted(names) if n.endswith(".svg")]
    drawings += [os.path.join(examples, n) for n in sorted(os.listdir(examples))
                 if n.endswith((".svg", ".svgz"))]
    drawings.append(os.path.join(data, "screens", "about.svg"))
    for name in TILED:
        source = os.path.normpath(os.path.join(examples, name))
        if not os.path.exists(source):
            continue
        with open(plain(source, out, inkscape), encoding="utf-8") as f:
            text = f.read()
        page = os.path.join(out, os.path.basename(source).split(".")[0] + "_x16.svg")
        with open(page, "w", encoding="utf-8") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" '
                    'xmlns:xlink="http://www.w3.org/1999/xlink" width="1600" height="1600" '
                    'viewBox="0 0 1600 1600">\n')
            for k in range(16):
                f.write(tile(text, "t%d" % k, (k % 4) * 400.0, (k // 4) * 400.0, 400.0))
            f.write("</svg>\n")
        drawings.append(page)
    for svg in drawings:
        for form in ("wmf", "emf"):
            measure(inkscape, svg, os.path.join(out, "out." + form))


if __name__ == "__main__":
    main()
