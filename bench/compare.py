#!/usr/bin/env python3
"""Side-by-side figures of the browser's folder load against the decode limit and the tools
people would use instead, on the same files and the same cores, in one run.

    bench/compare.py --build <release build folder> --data <cache folder> [options]

For every data set (bench/gen_photos.sh makes them in the cache folder) and every core set
(all cores, and cores 0 and 1), each of these runs --runs times, interleaved round by round so
that a disturbance of the machine touches every contender alike:

  ours         bench_folder: the real browser window, offscreen with the scripted seam, from
               the folder chosen in the picker to "Done!"
  limit        bench_limit: libjpeg's own 1/8-scale decode of every JPEG on a thread per core,
               nothing else (JPEG folders only): what no load of the folder can beat
  gm           GraphicsMagick, one process per core (gm batch), each converting its share of
               the files to a 66 x 66 thumbnail (-size 132x132 for JPEG's scaled decode,
               -thumbnail 66x66, the first image of a multi-image file), OMP_NUM_THREADS=1
and, with --peers, the older contenders:
  vips         vipsthumbnail -s 66 over all files in one process (VIPS_CONCURRENCY = cores)
  vips-xargs   the same spread over the cores: one vipsthumbnail per core at a time, each
               given a batch of files (VIPS_CONCURRENCY=1), the fastest way to run it
  djpeg        libjpeg's own DCT-scaled decode of every JPEG (djpeg -scale 1/8), one process
               per file, spread over the cores with xargs -P

The first table is the one to read: for each folder and core set, ours against the limit (JPEG
folders) or the strongest peer (the others), with the event loop's longest wait and the peak
memory of our load.

Then: peak memory at half and at the whole of each photo folder (bytes per thumbnail above a
fixed base), the grid layout over 3000 buttons (bench_arrange) and the viewer's click to
picture (bench_viewer_step). Prints the table of medians and ratios and writes every raw
figure to --out as JSON. Each contender is given the cores with taskset.
"""

import argparse
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PHOTO_SETS = ["photos-12mp", "photos-2mp", "photos-12mp-tagged"]
# The default sets; the tagged photographs (what converting colour profiles costs) on request.
ALL_SETS = ["photos-12mp", "photos-2mp", "mixed"]


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def pictures(folder):
    names = sorted(n for n in os.listdir(folder) if not n.startswith(".") and not n.endswith(".part"))
    return [os.path.join(folder, n) for n in names]


def jpegs(files):
    return [f for f in files if f.lower().endswith((".jpg", ".jpeg", ".jpe", ".jfif"))]


def warm(files):
    """Reads every file once, so that every contender finds them in the page cache."""
    for f in files:
        with open(f, "rb") as fh:
            while fh.read(1 << 20):
                pass


def taskset(cpus):
    return ["taskset", "-c", ",".join(str(c) for c in cpus)]


def timed(cmd, env=None, stdin=None):
    start = time.perf_counter()
    proc = subprocess.run(cmd, env=env, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (cmd[:4], proc.returncode, proc.stderr.decode()[-400:]))
    return elapsed, proc.stdout.decode()


def last_json(text):
    for line in reversed(text.strip().splitlines()):
        line = line.strip()
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError("no result line in:\n" + text)


class Runner:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.data = os.path.abspath(args.data)
        self.runs = args.runs
        self.screen = args.screen
        self.window_manager = args.window_manager
        self.scratch = tempfile.mkdtemp(prefix="tpv-compare-")
        runtime = os.path.join(self.scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        # A cache home of the run's own, so no load reads or fills the person's thumbnails,
        # and every load of ours decodes as on a first visit: a cold load must never be served
        # from the thumbnails an earlier round wrote (--ours-env can switch the cache on).
        cache_home = os.path.join(self.scratch, "cache")
        os.makedirs(cache_home)
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_SCALE_FACTOR="1",
                        XDG_RUNTIME_DIR=runtime, XDG_CACHE_HOME=cache_home)
        self.ours_env = dict(self.env, TAVRIN_THUMBNAIL_CACHE="off")
        for item in args.ours_env:
            name, _, value = item.partition("=")
            self.ours_env[name] = value
        # --base-env: the base contender's own variables on top of ours (the same build with the
        # disk cache off, say, to measure what the cache's writing costs a first visit).
        self.base_env = dict(self.ours_env)
        for item in args.base_env:
            name, _, value = item.partition("=")
            self.base_env[name] = value

    def bench(self, name):
        path = os.path.join(self.build, "bench", name)
        if not os.access(path, os.X_OK):
            raise SystemExit("%s is missing: build it first (cmake --build %s --target %s)"
                             % (path, self.build, name))
        return path

    def ours(self, cpus, folder, expect, build=None):
        program = (os.path.join(os.path.abspath(build), "bench", "bench_folder") if build
                   else self.bench("bench_folder"))
        env = self.base_env if build else self.ours_env
        wrap = []
        if self.screen == "xvfb":
            # The window on a virtual X screen of its own (the load's own clock is unaffected by
            # the server's start); TPV_XVFB_SERVERNUM pins its display as for the tests.
            env = dict(env, QT_QPA_PLATFORM="xcb")
            num = os.environ.get("TPV_XVFB_SERVERNUM")
            wrap = ["xvfb-run"] + (["-n", num] if num else ["-a"]) + ["-s", "-screen 0 1280x1024x24"]
        cmd = taskset(cpus) + [program, folder, "--expect", str(expect)]
        if self.screen == "xvfb" and self.window_manager:
            # A window manager on that screen, as on a desktop, ready before the program starts.
            cmd = ["sh", "-c", 'openbox >/dev/null 2>&1 & '
                   'for i in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null '
                   '| grep -q "window id" && break; sleep 0.05; done; exec "$@"', "sh"] + cmd
        cache = None
        if env.get("TAVRIN_THUMBNAIL_CACHE", "on") != "off":
            # The disk cache on, as users have it: a cache home of this load's own, so that
            # every load is still a first visit.
            cache = tempfile.mkdtemp(dir=self.scratch)
            env = dict(env, XDG_CACHE_HOME=cache)
        try:
            _, out = timed(wrap + cmd, env=env)
        finally:
            if cache:
                shutil.rmtree(cache, ignore_errors=True)
        return last_json(out)

    def vips_one(self, cpus, files):
        outdir = tempfile.mkdtemp(dir=self.scratch)
        env = dict(self.env, VIPS_CONCURRENCY=str(len(cpus)))
        elapsed, _ = timed(taskset(cpus) + ["vipsthumbnail", "-s", "66", "-o",
                                            os.path.join(outdir, "%s.jpg")] + files, env=env)
        made = len(os.listdir(outdir))
        shutil.rmtree(outdir)
        if made != len(files):
            raise RuntimeError("vipsthumbnail made %d of %d" % (made, len(files)))
        return elapsed

    def vips_xargs(self, cpus, files):
        outdir = tempfile.mkdtemp(dir=self.scratch)
        env = dict(self.env, VIPS_CONCURRENCY="1")
        batch = max(1, math.ceil(len(files) / (4 * len(cpus))))
        elapsed, _ = timed(taskset(cpus) + ["xargs", "-0", "-P", str(len(cpus)), "-n", str(batch),
                                            "vipsthumbnail", "-s", "66", "-o",
                                            os.path.join(outdir, "%s.jpg")],
                           env=env, stdin="\0".join(files).encode())
        made = len(os.listdir(outdir))
        shutil.rmtree(outdir)
        if made != len(files):
            raise RuntimeError("vipsthumbnail made %d of %d" % (made, len(files)))
        return elapsed

    def limit(self, cpus, folder):
        _, out = timed(taskset(cpus) + [self.bench("bench_limit"), folder], env=self.env)
        return last_json(out)["ms"] / 1000

    def gm(self, cpus, files):
        """One gm batch process per core, each with every len(cpus)-th file (a mix of kinds)."""
        outdir = tempfile.mkdtemp(dir=self.scratch)
        env = dict(self.env, OMP_NUM_THREADS="1")
        scripts = []
        for k in range(len(cpus)):
            lines = ['convert -size 132x132 "%s[0]" -thumbnail 66x66 "%s"'
                     % (f, os.path.join(outdir, "%d-%s.ppm" % (i, os.path.basename(f))))
                     for i, f in enumerate(files) if i % len(cpus) == k]
            script = os.path.join(self.scratch, "gm-%d.txt" % k)
            with open(script, "w") as fh:
                fh.write("\n".join(lines) + "\n")
            scripts.append(script)
        start = time.perf_counter()
        procs = [subprocess.Popen(taskset(cpus) + ["gm", "batch", "-stop-on-error", "on", sc],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for sc in scripts]
        errors = [p.communicate()[1] for p in procs]
        elapsed = time.perf_counter() - start
        made = len(os.listdir(outdir))
        shutil.rmtree(outdir)
        if any(p.returncode for p in procs) or made != len(files):
            raise RuntimeError("gm made %d of %d: %s" % (made, len(files),
                                                          b"".join(errors).decode()[-400:]))
        return elapsed

    def djpeg(self, cpus, files):
        elapsed, _ = timed(taskset(cpus) + ["xargs", "-0", "-P", str(len(cpus)), "-n", "1",
                                            "djpeg", "-scale", "1/8", "-outfile", "/dev/null"],
                           env=self.env, stdin="\0".join(files).encode())
        return elapsed


def half_folder(data, name, files):
    """A folder of hard links to the first half of a set, for the memory slope."""
    folder = os.path.join(data, name + "-half")
    wanted = files[: len(files) // 2]
    if os.path.isdir(folder) and len(os.listdir(folder)) == len(wanted):
        return folder, len(wanted)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for f in wanted:
        os.link(f, os.path.join(folder, os.path.basename(f)))
    return folder, len(wanted)


def med(values):
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="release build folder (holds bench/)")
    parser.add_argument("--data", required=True, help="cache folder for the generated pictures")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sets", default=",".join(ALL_SETS))
    parser.add_argument("--cores", default="all,2", help="core sets: all, or a count from core 0")
    parser.add_argument("--peers", default="limit,gm",
                        help="contenders beside ours: limit, gm, vips, vips-xargs, djpeg")
    parser.add_argument("--no-single-vips", action="store_true",
                        help="with vips among the peers, skip it (the slowest contender)")
    parser.add_argument("--loads-only", action="store_true",
                        help="only the folder loads and the memory: no layout, no viewer")
    parser.add_argument("--ours-env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for our loads only (ours and "
                             "--base-build's), such as MALLOC_MMAP_THRESHOLD_=33554432 to try "
                             "an allocator setting")
    parser.add_argument("--screen", choices=["offscreen", "xvfb"], default="offscreen",
                        help="where our window is shown: Qt's offscreen platform, or a virtual X "
                             "screen (xvfb-run) as a person's desktop would show it")
    parser.add_argument("--window-manager", action="store_true",
                        help="with --screen xvfb: openbox on that screen, as on a desktop")
    parser.add_argument("--base-build", metavar="DIR",
                        help="another release build (of an earlier commit, say) whose bench_folder "
                             "runs as one more contender, interleaved with ours")
    parser.add_argument("--base-env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for --base-build's loads alone, over "
                             "--ours-env (with --base-build the same build and "
                             "TAVRIN_THUMBNAIL_CACHE=off: what the disk cache costs)")
    parser.add_argument("--out", help="write every raw figure here as JSON")
    args = parser.parse_args()

    here = os.path.dirname(os.path.abspath(__file__))
    sets = [s for s in args.sets.split(",") if s]
    subprocess.run(["sh", os.path.join(here, "gen_photos.sh"), args.data] + sets, check=True)
    r = Runner(args)
    peers = [p for p in args.peers.split(",") if p]
    if args.no_single_vips and "vips" in peers:
        peers.remove("vips")
    available = sorted(os.sched_getaffinity(0))
    core_sets = []
    for c in args.cores.split(","):
        core_sets.append(("all %d" % len(available), available) if c == "all"
                         else ("%s" % c, available[: int(c)]))

    raw = {"cores_on_machine": len(available), "runs": args.runs, "ours_env": args.ours_env,
           "base_env": args.base_env,
           "peers": peers, "screen": args.screen,
           "loads": {}, "memory": {},
           "arrange": [], "viewer": {}}
    started = time.perf_counter()
    for label, cpus in core_sets:
        for name in sets:
            folder = os.path.join(r.data, name)
            files = pictures(folder)
            warm(files)
            key = "%s, %s cores" % (name, label)
            entry = raw["loads"].setdefault(key, {"set": name, "files": len(files),
                                                  "cores": len(cpus), "ours": [], "limit": [],
                                                  "gm": [], "vips": [], "vips_xargs": [],
                                                  "djpeg": [], "base": []})
            for run in range(args.runs):
                log("%s: run %d of %d (%.0f s so far)" % (key, run + 1, args.runs,
                                                          time.perf_counter() - started))
                entry["ours"].append(r.ours(cpus, folder, len(files)))
                if args.base_build:
                    entry["base"].append(r.ours(cpus, folder, len(files), args.base_build))
                only_jpegs = len(jpegs(files)) == len(files)
                if "limit" in peers and only_jpegs:
                    entry["limit"].append(r.limit(cpus, folder))
                if "gm" in peers:
                    entry["gm"].append(r.gm(cpus, files))
                if "vips" in peers:
                    entry["vips"].append(r.vips_one(cpus, files))
                if "vips-xargs" in peers:
                    entry["vips_xargs"].append(r.vips_xargs(cpus, files))
                if "djpeg" in peers and only_jpegs:
                    entry["djpeg"].append(r.djpeg(cpus, jpegs(files)))

    # Memory: the same load at half and at the whole folder, all cores.
    for name in [s for s in sets if s in PHOTO_SETS]:
        files = pictures(os.path.join(r.data, name))
        half, n_half = half_folder(r.data, name, files)
        warm(files)
        halves = [r.ours(available, half, n_half) for _ in range(args.runs)]
        wholes = [x for x in raw["loads"]["%s, %s cores" % (name, core_sets[0][0])]["ours"]] \
            if core_sets[0][1] == available else [r.ours(available, os.path.join(r.data, name), len(files))]
        raw["memory"][name] = {"half": halves, "whole": wholes, "n_half": n_half, "n": len(files)}

    for _ in range(0 if args.loads_only else args.runs):
        _, out = timed([r.bench("bench_arrange"), "--count", "3000"], env=r.env)
        raw["arrange"].append(last_json(out))

    if "photos-12mp" in sets and not args.loads_only:
        for label, cpus in core_sets:
            runs = []
            for _ in range(args.runs):
                _, out = timed(taskset(cpus) + [r.bench("bench_viewer_step"),
                                                os.path.join(r.data, "photos-12mp"),
                                                "--steps", "20", "--pace", "1000,250,0"], env=r.env)
                runs.append(last_json(out))
            raw["viewer"][label] = runs

    raw["seconds"] = time.perf_counter() - started
    if args.out:
        with open(args.out, "w") as fh:
            json.dump(raw, fh, indent=1)
    print_table(raw)
    shutil.rmtree(r.scratch, ignore_errors=True)


def print_table(raw):
    print("Machine: %d cores; our window %s; medians of %d interleaved runs; all figures from one "
          "run of compare.py (%.0f s)%s.\n"
          % (raw["cores_on_machine"], "on a virtual X screen" if raw.get("screen") == "xvfb"
             else "offscreen", raw["runs"], raw["seconds"],
             "; our loads with " + " ".join(raw["ours_env"]) if raw.get("ours_env") else ""))
    print("| folder | cores | ours, chosen folder to \"Done!\" | limit or strongest peer "
          "| ratio (limit / ours) | longest event-loop wait (worst run) | peak memory |")
    print("|---|---|---|---|---|---|---|")
    for key, e in raw["loads"].items():
        o = e["ours"]
        ours = med([x["done_ms"] for x in o]) / 1000
        if e.get("limit"):
            bar, what = med(e["limit"]), "libjpeg 1/8, a thread per core"
        else:
            best = [(med(e[k]), label) for k, label in
                    [("gm", "GraphicsMagick, a process per core"), ("vips", "vipsthumbnail"),
                     ("vips_xargs", "vipsthumbnail, xargs per core")] if e.get(k)]
            bar, what = min(best) if best else (float("nan"), "none")
        print("| %s (%d files) | %d | %.2f s | %s %.2f s | **%.2f** | %.1f ms (%.1f) | %.0f MB |"
              % (e.get("set", key), e["files"], e["cores"], ours, what, bar, bar / ours,
                 med([x["gap_ms"] for x in o]), max(x["gap_ms"] for x in o),
                 med([x["peak_kib"] for x in o]) * 1024 / 1e6))
    print()
    print("| folder, cores | ours | --base-build | limit (libjpeg 1/8, threads) "
          "| gm (process per core) | vipsthumbnail | vipsthumbnail (xargs) | djpeg 1/8 (xargs) "
          "| waits over 50 ms | first thumbnail on the screen | final layout "
          "| user-interface thread processor time |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for key, e in raw["loads"].items():
        n = e["files"]
        o = e["ours"]

        def rate(values):
            if not values:
                return "-"
            seconds = med(values)
            return "%.2f s (%.0f/s)" % (seconds, n / seconds)

        print("| %s | %s | %s | %s | %s | %s | %s | %s | %d | %.0f ms | %.1f ms | %.0f ms |"
              % (key, rate([x["done_ms"] / 1000 for x in o]),
                 "-" if not e.get("base") else "%s, wait %.1f ms, peak %.0f MB" % (
                     rate([x["done_ms"] / 1000 for x in e["base"]]),
                     med([x["gap_ms"] for x in e["base"]]),
                     med([x["peak_kib"] for x in e["base"]]) * 1024 / 1e6),
                 rate(e.get("limit")),
                 rate(e.get("gm")), rate(e.get("vips")), rate(e.get("vips_xargs")),
                 rate(e.get("djpeg")), max(x["gaps_over_50"] for x in o),
                 med([x["first_ms"] for x in o]), med([x["arrange_ms"] for x in o]),
                 med([x["ui_cpu_ms"] for x in o])))
    with_base = [(k, e) for k, e in raw["loads"].items() if e.get("base")]
    if with_base:
        print()
        print("--base-build%s against ours, round by round (each round's two loads side by "
              "side), medians:\n" % ((" with " + " ".join(raw["base_env"]))
                                     if raw.get("base_env") else ""))
        print("| folder, cores | ours | base | ours / base, per round (min-max) "
              "| limit / ours, per round | limit / base, per round |")
        print("|---|---|---|---|---|---|")
        for key, e in with_base:
            ours = [x["done_ms"] / 1000 for x in e["ours"]]
            base = [x["done_ms"] / 1000 for x in e["base"]]
            per = [o / b for o, b in zip(ours, base)]
            lim = e.get("limit") or []
            print("| %s | %.3f s | %.3f s | **%.3f** (%.3f-%.3f) | %s | %s |"
                  % (key, med(ours), med(base), med(per), min(per), max(per),
                     "%.3f" % med([l / o for l, o in zip(lim, ours)]) if lim else "-",
                     "%.3f" % med([l / b for l, b in zip(lim, base)]) if lim else "-"))
        # The whole process's processor time, the writes behind the load included (to the end
        # that writes what waits), and what waited at "Done!".
        if all("cpu_end_ms" in x for x in sum((e["ours"] + e["base"] for _, e in with_base), [])):
            print()
            print("| folder, cores | processor time, ours / base, per round (min-max) "
                  "| ours: entries waiting at \"Done!\" | ours: the end's time to write them "
                  "| peak memory, ours / base |")
            print("|---|---|---|---|---|")
            for key, e in with_base:
                per = [o["cpu_end_ms"] / b["cpu_end_ms"] for o, b in zip(e["ours"], e["base"])]
                print("| %s | %.3f (%.3f-%.3f) | %.0f | %.0f ms | %.0f / %.0f MB |"
                      % (key, med(per), min(per), max(per),
                         med([x["waiting_at_done"] for x in e["ours"]]),
                         med([x["finish_ms"] for x in e["ours"]]),
                         med([x["peak_kib"] for x in e["ours"]]) * 1024 / 1e6,
                         med([x["peak_kib"] for x in e["base"]]) * 1024 / 1e6))
    if raw["memory"]:
        print()
        print("| folder (all cores) | peak at half | peak at whole | bytes a thumbnail (slope) "
              "| fixed base | resident after the load, per thumbnail above the start |")
        print("|---|---|---|---|---|---|")
        for name, m in raw["memory"].items():
            ph = med([x["peak_kib"] for x in m["half"]]) * 1024
            pw = med([x["peak_kib"] for x in m["whole"]]) * 1024
            slope = (pw - ph) / (m["n"] - m["n_half"])
            base = pw - slope * m["n"]
            kept = med([(x["end_kib"] - x["base_kib"]) * 1024 / m["n"] for x in m["whole"]])
            print("| %s | %.0f MB (%d files) | %.0f MB (%d files) | %.0f | %.0f MB | %.0f |"
                  % (name, ph / 1e6, m["n_half"], pw / 1e6, m["n"], slope, base / 1e6, kept))
    if raw["arrange"]:
        a = raw["arrange"]
        print()
        print("arrangeThumb over %d buttons: the load's final layout %.1f ms; a layout by a resize "
              "%.1f ms (medians of %d)."
              % (a[0]["buttons"], med([x["final_layout_ms"] for x in a]),
                 med([x["layout_median_ms"] for x in a]), len(a)))
    if raw["viewer"]:
        print()
        print("| viewer, 12 MP photos, cores | one decode without decode-ahead | pace 1000 ms "
              "| pace 250 ms | pace 0 (clicks as fast as the window takes them) |")
        print("|---|---|---|---|---|")
        for label, runs in raw["viewer"].items():
            cells = []
            for k in range(len(runs[0]["paces"])):
                cells.append("median %.1f ms, longest %.1f ms"
                             % (med([x["paces"][k]["median_ms"] for x in runs]),
                                med([x["paces"][k]["max_ms"] for x in runs])))
            print("| %s | %.0f ms | %s |" % (label, med([x["decode_median_ms"] for x in runs]),
                                            " | ".join(cells)))


if __name__ == "__main__":
    main()
