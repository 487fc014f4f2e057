#!/usr/bin/env python3
"""The growth table: real drawings tiled 1-16 times (make_growth_drawings.py), each step's CPU time
at every size and the exponent it grows with.

    growth_table.py BENCH DIR [--runs N] [--no-peer] [--only NAME]

BENCH is vz_drawings_bench; DIR holds NAME_x1.emf ... NAME_x16.emf. Every file is converted by
`BENCH --steps` (a process of its own, medians over the runs) beside Inkscape on the same file. For
each drawing a Markdown table: a row per step that takes 2 % of the whole or more at the largest
size (and import, the whole conversion, Inkscape), a column per size, and the exponent e of
t ~ n^e: the least-squares slope of log t over log n (n the imported points) across the sizes where
the figure is 5 ms or more; "-" where fewer than three sizes are.
"""
import math
import os
import re
import subprocess
import sys


def field(line, key):
    m = re.search(r"\s%s=(\S+)" % re.escape(key), line)
    return m.group(1) if m else None


def slope(pairs):
    pairs = [(n, t) for n, t in pairs if t >= 5.0 and n > 0]
    if len(pairs) < 3:
        return "-"
    xs = [math.log(n) for n, _ in pairs]
    ys = [math.log(t) for _, t in pairs]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return "%.2f" % (sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den) if den else "-"


def main():
    args = sys.argv[1:]
    bench, folder = args[0], args[1]
    runs, peer, only = "1", True, None
    i = 2
    while i < len(args):
        if args[i] == "--runs":
            runs, i = args[i + 1], i + 1
        elif args[i] == "--no-peer":
            peer = False
        elif args[i] == "--only":
            only, i = args[i + 1], i + 1
        i += 1
    groups = {}
    for name in sorted(os.listdir(folder)):
        m = re.match(r"(.+)_x(\d+)\.emf$", name)
        if m and (only is None or m.group(1) == only):
            groups.setdefault(m.group(1), []).append((int(m.group(2)), os.path.join(folder, name)))
    for drawing, files in sorted(groups.items()):
        files.sort()
        cols = []
        for tiles, path in files:
            cmd = [bench, "--runs", runs, "--steps"] + ([] if peer else ["--no-peer"]) + [path]
            out = subprocess.run(cmd, capture_output=True, text=True).stdout
            line = next((l for l in out.splitlines() if l.startswith(path + " ")), "")
            print(line, flush=True)
            steps = {}
            for part in (field(line, "steps") or "").split(","):
                if ":" in part:
                    k, v = part.rsplit(":", 1)
                    steps[k] = float(v)
            cols.append({
                "tiles": tiles,
                "points": int(field(line, "points") or 0),
                "whole": float(field(line, "cpu_ms") or 0),
                "import": float(field(line, "import_ms") or 0),
                "peer": float(field(line, "peer_cpu_ms") or 0),
                "peak": float(field(line, "peak_MiB") or 0) - float(field(line, "base_MiB") or 0),
                "pic": float(field(line, "pic_MiB") or 0),
                "largest": float(field(line, "largest_MiB") or 0),
                "err": field(line, "err"),
                "steps": steps,
            })
        last = cols[-1]
        names = [k for k in last["steps"] if last["steps"][k] >= 0.02 * last["whole"]]
        print("\n%s\n" % drawing)
        print("| ms | " + " | ".join("x%d" % c["tiles"] for c in cols) + " | exponent |")
        print("|---|" + "---|" * (len(cols) + 1))

        def row(label, values):
            cells = " | ".join("%.0f" % v if v else "-" for v in values)
            print("| %s | %s | %s |" % (label, cells, slope(zip([c["points"] for c in cols],
                                                                values))))

        print("| points | " + " | ".join(str(c["points"]) for c in cols) + " | |")
        row("whole conversion", [c["whole"] for c in cols])
        row("import", [c["import"] for c in cols])
        for k in names:
            row(k, [c["steps"].get(k, 0.0) for c in cols])
        if peer:
            row("Inkscape", [c["peer"] for c in cols])
            print("| ratio to Inkscape | " + " | ".join(
                "%.2f" % (c["whole"] / c["peer"]) if c["peer"] else "-" for c in cols) + " | |")
        print("| peak over picture | " + " | ".join(
            "%.1f x" % (c["peak"] / c["pic"]) if c["pic"] else "-" for c in cols) + " | |")
        print("| peak over largest picture | " + " | ".join(
            "%.1f x" % (c["peak"] / c["largest"]) if c["largest"] else "-" for c in cols) + " | |")
        for c in cols:
            if c["err"]:
                print("x%d: %s" % (c["tiles"], c["err"]))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
