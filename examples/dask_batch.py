"""A batch of Cramér–von Mises tests spread over a dask.distributed cluster.

Every measurement of the wine data (examples/data/wine.csv: 178 wines of
three cultivars, 13 chemical measurements) is tested between every pair of
cultivars: 39 tests, run by quorvane.distributed.cvm_batch on worker
processes and adjusted over all 39 together. The result is the table that
one local quorvane.cvm_batch call gives, written as CSV to standard output.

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
import quorvane.distributed

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "wine.csv")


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
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        result = quorvane.distributed.cvm_batch(frame, "class", max_memory=args.max_memory, max_time=args.max_time,
                                                resamples=args.resamples, adjust=args.adjust, client=client)
    sys.stdout.write(result.to_csv(index=False, float_format="%.17g"))


if __name__ == "__main__":
    main(sys.argv[1:])
