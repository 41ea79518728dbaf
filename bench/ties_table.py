#!/usr/bin/env python3
"""Puts the tied-sample rows of the tie-aware benchmark (quorvane_bench_ties,
Google Benchmark JSON) into docs/performance.md, in place of the section that
tabulation_table.py leaves for them.

    ties_table.py BENCH_TIES_JSON PAGE
"""
import json
import sys

MARK = "Tied samples (iris, wine)"


def median_times(path):
    """name prefix -> (milliseconds, peak MB) of each configuration's median."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        name = b["name"]
        if "repeats:" in name and b.get("aggregate_name") != "median":
            continue
        key = name.split("/repeats:")[0].split("/process_time")[0].split("/iterations:")[0]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        out[key] = (b["real_time"] * scale, b.get("peak_MB"))
        if "distinct" in b:
            out[key + "#distinct"] = "%d" % b["distinct"]
    return out


def table(t):
    def cell(key):
        ms, mb = t[key]
        return ("%.1f ms" % ms if ms < 1000 else "%.2f s" % (ms / 1000)), ("%.0f MB" % mb if mb else "-")

    lines = [MARK + ": the exact conditional null of tied data (build plus one query, median of 3), beside the",
             "tie-free exact test of the same sizes in the same run (`quorvane_bench_ties`).", "",
             "| data | sizes | tie-free, 1 thr | tied, 1 thr | ratio | tie-free, all | tied, all | ratio | "
             "peak tie-free | peak tied |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for data, sizes in (("iris sepal width", "50_50"), ("wine magnesium", "59_48")):
        case = ("iris_sepal_width_" if data.startswith("iris") else "wine_magnesium_") + sizes
        try:
            f1, t1 = t["Tabulation/TieFree/%s/1" % case], t["Tabulation/TiesAutomatic/%s/1" % case]
            fa, ta = t["Tabulation/TieFree/%s/0" % case], t["Tabulation/TiesAutomatic/%s/0" % case]
        except KeyError:
            continue
        lines.append("| %s | (%s) | %s | %s | %.2f× | %s | %s | %.2f× | %s | %s |" % (
            data, sizes.replace("_", ", "), cell("Tabulation/TieFree/%s/1" % case)[0],
            cell("Tabulation/TiesAutomatic/%s/1" % case)[0], t1[0] / f1[0],
            cell("Tabulation/TieFree/%s/0" % case)[0], cell("Tabulation/TiesAutomatic/%s/0" % case)[0],
            ta[0] / fa[0], cell("Tabulation/TieFree/%s/1" % case)[1], cell("Tabulation/TiesAutomatic/%s/1" % case)[1]))
    perm = "Permutation/rounded_5000_5000/100000/0"
    loop = "PermutationShuffleLoop/rounded_5000_5000/100000"
    if perm in t and loop in t:
        lines += ["", "Permutation test, 10^5 resamples of 5,000 against 5,000 values rounded to one decimal: "
                  "%.0f ms on all cores, %.0f ms on one thread, against %.0f ms for a single-threaded loop that "
                  "shuffles all labels and walks the blocks (%.3f× of it on all cores)." % (
                      t[perm][0], t["Permutation/rounded_5000_5000/100000/1"][0], t[loop][0],
                      t[perm][0] / t[loop][0])]
    many = "Permutation/rounded3_5000_5000/100000/%d"
    few = "Permutation/rounded_5000_5000/100000/%d"
    if all(k % th in t for k in (many, few) for th in (0, 1)):
        lines += ["", "With many distinct values (the same values rounded to three decimals, %s distinct, against %s "
                  "at one decimal): %.0f ms on one thread (%.2f× the few-distinct case), %.0f ms on all cores "
                  "(%.2f×)." % (
                      t.get(many % 1 + "#distinct", "?"), t.get(few % 1 + "#distinct", "?"), t[many % 1][0],
                      t[many % 1][0] / t[few % 1][0], t[many % 0][0], t[many % 0][0] / t[few % 0][0])]
    return lines


def main():
    t = median_times(sys.argv[1])
    with open(sys.argv[2]) as f:
        page = f.read().split("\n")
    start = next(i for i, line in enumerate(page) if line.startswith(MARK))
    end = next((i for i in range(start + 1, len(page)) if page[i].startswith("## ")), len(page))
    page[start:end] = table(t) + [""]
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(page))


if __name__ == "__main__":
    main()
