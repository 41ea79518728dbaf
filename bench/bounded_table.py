#!/usr/bin/env python3
"""Puts the section that quorvane_bounded_bench prints (Markdown on stdin) into
docs/performance.md, in place of an earlier one, or at the end.

    quorvane_bounded_bench WINE_CSV | bounded_table.py PAGE
"""
import sys

MARK = "## One observed statistic"


def main():
    section = sys.stdin.read().rstrip("\n").split("\n")
    with open(sys.argv[1]) as f:
        page = f.read().rstrip("\n").split("\n")
    start = next((i for i, line in enumerate(page) if line.startswith(MARK)), None)
    if start is None:
        page += [""] + section
    else:
        end = next((i for i in range(start + 1, len(page)) if page[i].startswith("## ")), len(page))
        page[start:end] = section + ([""] if end < len(page) else [])
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
