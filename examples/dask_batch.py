"""A batch of Cramér–von Mises tests spread over a dask.distributed cluster.

Every measurement of the wine data (examples/data/wine.csv: 178 wines of
three cultivars, 13 chemical measurements) is tested between every pair of
cultivars: 39 tests. The columns are split into one share per worker; each
worker runs one quorvane.cvm_batch call on its share (the table and the
results travel between processes by pickling), and the p-values are then
adjusted over all 39 tests together. The result is the table that one
local cvm_batch call gives, written as CSV to standard output.

    /usr/bin/python3 examples/dask_batch.py --workers 2

Here the cluster is a LocalCluster of worker processes; with an existing
cluster, pass its scheduler's address to Client instead.
"""

import argparse
import os
import sys

import pandas as pd
from dask.distributed import Client, LocalCluster

import quorvane

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "wine.csv")


def test_share(frame, columns, options):
    """Runs on a worker: one batch over a share of the columns."""
    return quorvane.cvm_batch(frame, "class", columns=columns, **options)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, default=2, help="worker processes (default 2)")
    parser.add_argument("--max-memory", default="1G", help="memory budget of each exact test (default 1G)")
    parser.add_argument("--max-time", type=float, default=None, help="time limit of each exact test in seconds")
    parser.add_argument("--resamples", type=int, default=quorvane.DEFAULT_RESAMPLES,
                        help="resamples of the permutation test")
    parser.add_argument("--adjust", default="holm", choices=quorvane.ADJUSTMENTS)
    args = parser.parse_args(argv)

    frame = pd.read_csv(DATA)
    columns = [c for c in frame.columns if c != "class"]
    shares = [columns[k::args.workers] for k in range(args.workers) if columns[k::args.workers]]
    options = dict(max_memory=args.max_memory, max_time=args.max_time, resamples=args.resamples, threads=1)

    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        table = client.scatter(frame, broadcast=True)
        parts = client.gather([client.submit(test_share, table, share, options) for share in shares])

    result = pd.concat(parts, ignore_index=True)
    # Back to the order of the table's columns, as one local batch gives it.
    result["order"] = result.column.map(columns.index)
    result = result.sort_values("order", kind="stable").drop(columns="order").reset_index(drop=True)
    result["pvalue_adjusted"] = quorvane.adjust(result.pvalue.to_numpy(), args.adjust)
    sys.stdout.write(result.to_csv(index=False, float_format="%.17g"))


if __name__ == "__main__":
    main(sys.argv[1:])
