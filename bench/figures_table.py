#!/usr/bin/env python3
"""Makes the before/after table of bench/figures.md from vz_figures_bench's output.

    figures_table.py --before b1.txt b2.txt --after a1.txt a2.txt

Of the runs of one side, each case's figures come from its run with the least CPU time.
"""
import argparse
import re

TOKEN = re.compile(r'(\w+)=("[^"]*"|\S+)')


def read_runs(paths):
    runs = []
    for path in paths:
        cases = {}
        with open(path) as f:
            for line in f:
                if line.startswith('#') or not line.strip():
                    continue
                name, _, rest = line.strip().partition(' ')
                values = {}
                for key, value in TOKEN.findall(rest):
                    values[key] = value.strip('"') if value.startswith('"') else float(value)
                cases[name] = values
        runs.append(cases)
    return runs


def best(runs, name):
    found = [r[name] for r in runs if name in r]
    if not found:
        return None
    capped = sorted((c for c in found if 'capped_s' in c), key=lambda c: c.get('trace_ms', 0))
    done = [c for c in found if 'capped_s' not in c]
    if done:
        return min(done, key=lambda c: c.get('cpu_ms', 0))
    return capped[0]


def fmt_ms(ms):
    if ms >= 1000:
        return f'{ms / 1000:.2f} s'
    if ms >= 10:
        return f'{ms:.0f} ms'
    return f'{ms:.1f} ms'


def time_cell(c, key='cpu_ms'):
    if c is None:
        return 'not run', None
    if 'capped_s' in c and key not in c:
        return f'> {c["capped_s"]:.0f} s (stopped)', None
    if c.get('failed'):
        err = f': "{c["err"]}"' if c.get('err') else ''
        return f'fails after {fmt_ms(c[key])}{err}', None
    text = fmt_ms(c[key])
    if 'limit_s' in c:
        text += ' (its time limit)'
    return text, c[key]


def ratio(b, a, capped_before=None):
    if a is None:
        return '-'
    if b is None:
        return f'< {a / (capped_before * 1000):.3f}' if capped_before else '-'
    return f'{a / b:.3g}'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--before', nargs='+', required=True)
    ap.add_argument('--after', nargs='+', required=True)
    args = ap.parse_args()
    before, after = read_runs(args.before), read_runs(args.after)
    rows = []

    def time_row(label, name, key='cpu_ms'):
        b, a = best(before, name), best(after, name)
        bt, bv = time_cell(b, key)
        at, av = time_cell(a, key)
        cap = b.get('capped_s') if b and 'capped_s' in b else None
        rows.append((label, bt, at, ratio(bv, av, cap)))

    def value_row(label, name, key, digits=4, suffix=''):
        b, a = best(before, name), best(after, name)
        bv = b.get(key) if b and not b.get('failed') and 'capped_s' not in b else None
        av = a.get(key) if a and not a.get('failed') and 'capped_s' not in a else None
        cell = lambda v: '-' if v is None else f'{v:.{digits}g}{suffix}'
        rows.append((label, cell(bv), cell(av), ratio(bv, av)))

    def peak_row(label, name):
        b, a = best(before, name), best(after, name)

        def cell(c):
            if c is None or 'capped_s' in c:
                return '-', None
            if c.get('failed'):
                return f'{c["peak_MiB"]:.1f} MiB (failed)', None
            rise = c['peak_MiB'] - c['base_MiB']
            return f'{c["peak_MiB"]:.1f} MiB (+{rise:.1f})', rise

        bt, bv = cell(b)
        at, av = cell(a)
        rows.append((label, bt, at, ratio(bv, av)))

    for n in (100, 1000, 10000):
        g = best(after, f'order_greedy_{n}')
        greedy = f' (greedy {g["travel_out"]:.4g})' if g else ''
        time_row(f'Path order, {n:,} paths: time', f'order_opt_{n}')
        value_row(f'Path order, {n:,} paths: blank travel{greedy}', f'order_opt_{n}', 'travel_out')
        time_row(f'Greedy order (same code both sides), {n:,} paths: time', f'order_greedy_{n}')
    for n in (1000, 5000, 10000):
        time_row(f'Hidden lines, {n:,} squares: time', f'hidden_{n}')
        peak_row(f'Hidden lines, {n:,} squares: peak (rise above start)', f'hidden_{n}')
    for n in (100, 1000):
        time_row(f'Overlap removal, {n:,} clustered points: time', f'overlap_{n}')
    time_row('DXF, 100,000 vertices, end to end: time (converting thread)', 'dxf_100k')
    time_row('DXF, 100,000 vertices, end to end: time (whole process)', 'dxf_100k', 'proc_ms')
    for name, label in (('lineart', 'line art'), ('text', 'text'), ('photo', 'photo')):
        time_row(f'Frame 640 x 480, {label}: trace', f'trace_{name}', 'trace_ms')
        time_row(f'Frame 640 x 480, {label}: trace, then process', f'trace_{name}')
        value_row(f'Frame 640 x 480, {label}: points out', f'trace_{name}', 'points', 6)

    print('| Measure | Before | After | After / before |')
    print('|---|---|---|---|')
    for r in rows:
        print('| ' + ' | '.join(r) + ' |')


if __name__ == '__main__':
    main()
