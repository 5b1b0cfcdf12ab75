#!/usr/bin/env python3
"""Builds of this program side by side, on the start-up and on folders seen before, with
peers.py's screen, window manager, homes and peers_watch, the builds interleaved round by round:

    bench/builds_ab.py [--rounds N] [--cores all 2] [--sets startup one] \\
        --data <gen_photos.sh's cache folder> NAME=PROGRAM NAME=PROGRAM ...

PROGRAM is a build's app/tavrin-pictor-view. For every set and core set it prints each build's
median (ms from the start of the process: the empty browser's first drawing for `startup`, the
"Done!" box drawn for a folder) and the median of the per-round ratios first build / this one
(above 1: faster than the first). More rounds than peers.py's are cheap here: no peer runs, and
a round ends as soon as the figure is had.
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("builds", nargs="+", help="NAME=PROGRAM, the first the yardstick")
    parser.add_argument("--data", required=True, help="gen_photos.sh's cache folder")
    parser.add_argument("--rounds", type=int, default=25)
    parser.add_argument("--cores", nargs="+", default=["all", "2"], choices=["all", "2"])
    parser.add_argument("--sets", nargs="+", default=["startup", "one"],
                        help="startup, one, or a folder of the data (photos-2mp, ...)")
    args = parser.parse_args()
    builds = dict(b.split("=", 1) for b in args.builds)
    names = list(builds)
    first = os.path.abspath(builds[names[0]])

    peers.ensure_tools(["Xvfb", "openbox", "dbus-daemon", "taskset", "xprop"])
    options = argparse.Namespace(build=os.path.dirname(os.path.dirname(first)),
                                 data=args.data, rounds=args.rounds, quiet=150, base_build=None)
    runner = peers.Runner(options)
    all_cpus = sorted(os.sched_getaffinity(0))
    core_sets = {"all": [], "2": all_cpus[:2]}
    figures = {}
    try:
        for name in args.sets:
            startup = name == "startup"
            folder = None if startup else runner.folder(name)
            if folder:
                peers.warm(folder)
            homes = {}
            for build, program in builds.items():
                runner.ours = os.path.abspath(program)
                home = peers.Home(os.path.join(runner.scratch, "home-%s-%s" % (build, name)),
                                  runner.screen.display)
                runner.homes[(build, name)] = home
                runner.run("ours", [], home, None)  # a first start, on nothing
                if folder:
                    runner.run("ours", [], home, folder)  # the first visit fills the cache
                homes[build] = home
            for cores in args.cores:
                for r in range(args.rounds):
                    for build, program in builds.items():
                        runner.ours = os.path.abspath(program)
                        out = runner.run("ours", core_sets[cores], homes[build], folder)
                        figure = peers.Runner.figure("ours", out, startup)
                        figures.setdefault((name, cores, build), []).append(figure)
                        peers.log("%-10s %-3s round %d %-10s %7.1f ms"
                                  % (name, cores, r + 1, build, figure))
    finally:
        runner.close()

    print("medians of %d interleaved rounds, ms from the program's start; in brackets the median"
          " of the per-round ratios %s / build" % (args.rounds, names[0]))
    for name in args.sets:
        for cores in args.cores:
            base = figures[(name, cores, names[0])]
            cells = []
            for build in names:
                runs = figures[(name, cores, build)]
                ratio = statistics.median([a / b for a, b in zip(base, runs)])
                cells.append("%s %.1f (%.3f)" % (build, statistics.median(runs), ratio))
            print("%-10s %-3s %s" % (name, cores, "  ".join(cells)))


if __name__ == "__main__":
    main()
