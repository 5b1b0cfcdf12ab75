#!/usr/bin/env python3
"""The browser side by side with the picture browsers people use on this desktop (nsxiv, feh,
Geeqie, gThumb), each started as a person starts it, on a virtual X screen with a window
manager, in a home of its own:

    bench/peers.py --build <release build folder> --data <cache folder> [options]

What is measured, every figure from the moment before the program is started (peers_watch,
built here with the compiler alone):

  second visit   a folder the program has seen before: its thumbnail cache was filled by one
                 first visit in the same home at the start of the run. Ours: from the start
                 of the process to the "Done!" box drawn on the screen. The peers, which have
                 no such box: to the end of their last burst of work (a 2 ms sample in which
                 the process ran more than 0.3 ms) before a second of quiet, after their first
                 window was drawn; the files they opened in their cache are counted, so a peer
                 that reads fewer thumbnails than the folder has shows it.
  start-up       to the first drawing of the first window: ours started with no folder (its
                 empty browser), Geeqie and gThumb on an empty folder; nsxiv and feh cannot
                 start without a picture, their start-up is the one-picture folder's row.
  first visit    the visit that filled each cache, once per home (all cores), with the same
                 rules as the second visit; printed for information.
  viewer         one picture opened as a file manager's double-click opens it: ours, nsxiv and
                 feh started on photos-12mp/photo0000.jpg alone (no options), to the first
                 drawing of the window that shows it: ours, its viewer "Tavrin Image Editor"
                 (which is shown with its picture; the browser comes first), the peers, their
                 first window. Each home opened the picture once before the rounds, so its
                 folder's thumbnails, which ours loads behind the viewer, are in the cache.
  viewer-camera  the same with the picture as a camera saves it: the same pixels with an Exif
                 block in front (maker and model, orientation 1, the time taken, and a
                 160 x 120 JPEG thumbnail made by GraphicsMagick), then an XMP block, in a
                 folder of the run's scratch space with the other pictures of photos-12mp.

The folders are bench/gen_photos.sh's photos-12mp (300 x 12 MP), photos-2mp (1000 x 2 MP) and
mixed, and a folder of one 12-megapixel picture. For every core set (all cores, then the first
two of the cores the script may use, with taskset) each contender runs --rounds times per
folder, the contenders interleaved round by round; the table gives medians and the fastest peer over ours (above 1: ours is
faster). Missing peers are installed from Debian (apt-get, as root).

Each contender's home: HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
XDG_RUNTIME_DIR fresh in the run's scratch folder, a D-Bus session bus of its own (as a
desktop session has; Qt's accessibility bridge and GLib's programs use it), started once in
that home on an empty folder before anything is measured (first-run work such as GStreamer's
plug-in registry is not a visit's). Settings as a person browsing thumbnails would have them:
nsxiv -t, feh --thumbnails --cache-thumbnails, Geeqie's icon view with thumbnails shown (its
defaults show a list without them), gThumb and ours as installed.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PEERS = ["nsxiv", "feh", "geeqie", "gthumb"]
DEBIAN_PACKAGES = {"nsxiv": "nsxiv", "feh": "feh", "geeqie": "geeqie", "gthumb": "gthumb",
                   "Xvfb": "xvfb", "openbox": "openbox", "xdotool": "xdotool",
                   "dbus-daemon": "dbus", "taskset": "util-linux", "xprop": "x11-utils"}
SETS = ["photos-12mp", "photos-2mp", "mixed", "one"]
VIEWER_SETS = ["viewer", "viewer-camera"]
# nsxiv and feh open a picture as a file manager starts them; the others are browsers.
VIEWER_PEERS = ["nsxiv", "feh"]
VIEWER_TITLE = "Tavrin Image Editor"


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def ensure_tools(names):
    missing = [n for n in names if shutil.which(n) is None]
    if not missing:
        return
    packages = sorted({DEBIAN_PACKAGES[n] for n in missing})
    log("installing from Debian:", " ".join(packages))
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "--no-install-recommends"] + packages,
                   check=True, env=env)
    still = [n for n in missing if shutil.which(n) is None]
    if still:
        raise SystemExit("still missing: " + " ".join(still))


def warm(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as fh:
                while fh.read(1 << 20):
                    pass


class Screen:
    """A virtual X screen with a window manager, for the whole run."""

    def __init__(self, scratch):
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                        "1920x1080x24", "-nolisten", "tcp"],
                                       pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise SystemExit("Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        home = os.path.join(scratch, "wm-home")
        os.makedirs(home)
        self.wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=self.display,
                                                         HOME=home),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The window manager is ready once it has claimed the screen.
        for _ in range(100):
            probe = subprocess.run(["xprop", "-display", self.display, "-root",
                                    "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
            if "window id" in probe.stdout:
                break
            time.sleep(0.1)

    def close(self):
        for proc in (self.wm, self.server):
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()


class Home:
    """One contender's fresh home with a session bus of its own."""

    def __init__(self, root, display):
        self.root = root
        dirs = {"HOME": root}
        for var, sub in (("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run")):
            dirs[var] = os.path.join(root, sub)
            os.makedirs(dirs[var], mode=0o700)
        self.cache = dirs["XDG_CACHE_HOME"]
        base = {k: os.environ[k] for k in ("PATH", "LANG", "LC_ALL", "TZ") if k in os.environ}
        self.env = dict(base, DISPLAY=display, **dirs)
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], env=self.env, capture_output=True, text=True,
                             check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.bus_pid = int(bus[1])

    def close(self):
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


class Runner:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.data = os.path.abspath(args.data)
        self.rounds = args.rounds
        self.quiet = args.quiet
        self.scratch = tempfile.mkdtemp(prefix="tpv-peers-")
        self.ours = os.path.join(self.build, "app", "tavrin-pictor-view")
        if not os.access(self.ours, os.X_OK):
            raise SystemExit(self.ours + " is missing: build the release tree first")
        self.base = None
        if args.base_build:
            self.base = os.path.join(os.path.abspath(args.base_build), "app", "tavrin-pictor-view")
            if not os.access(self.base, os.X_OK):
                raise SystemExit(self.base + " is missing")
        self.watch = os.path.join(self.scratch, "peers_watch")
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run([os.environ.get("CXX", "c++"), "-O2", "-std=c++17", "-Wall", "-Wextra",
                        "-o", self.watch, os.path.join(here, "peers_watch.cpp"), "-lX11",
                        "-ldl"], check=True)
        self.empty = os.path.join(self.scratch, "empty")
        os.makedirs(self.empty)
        self.screen = Screen(self.scratch)
        self.homes = {}

    def folder(self, name):
        if name == "one":
            one = os.path.join(self.scratch, "one")
            if not os.path.isdir(one):
                os.makedirs(one)
                source = os.path.join(self.data, "photos-12mp", "photo0000.jpg")
                os.link(source, os.path.join(one, "photo0000.jpg"))
            return one
        return os.path.join(self.data, name)

    def picture(self, name="viewer"):
        source = os.path.join(self.data, "photos-12mp", "photo0000.jpg")
        if name != "viewer-camera":
            return source
        camera = os.path.join(self.scratch, "camera", "photo0000.jpg")
        if not os.path.exists(camera):
            # The folder of the viewer set, its other pictures linked.
            folder = os.path.dirname(camera)
            os.makedirs(folder)
            for entry in os.listdir(os.path.dirname(source)):
                if entry.endswith(".jpg") and entry != "photo0000.jpg":
                    os.link(os.path.join(os.path.dirname(source), entry),
                            os.path.join(folder, entry))
            thumbnail = subprocess.run(["gm", "convert", "-size", "320x240", source,
                                        "-thumbnail", "160x120", "-strip", "jpeg:-"],
                                       check=True, capture_output=True).stdout
            with open(source, "rb") as fh:
                jpeg = fh.read()
            with open(camera, "wb") as fh:
                fh.write(with_camera_blocks(jpeg, thumbnail))
        return camera

    def command(self, who, folder, viewer=None):
        args = [folder] if folder else []
        if viewer:
            return [{"ours": self.ours, "base": self.base}.get(who, who), self.picture(viewer)]
        if who == "ours":
            return [self.ours] + args
        if who == "base":
            return [self.base] + args
        if who == "nsxiv":
            return ["nsxiv", "-t", "-r"] + args
        if who == "feh":
            return ["feh", "--thumbnails", "--cache-thumbnails"] + args
        return [who] + (args or [self.empty])

    def home(self, who, name):
        key = (who, name)
        if key in self.homes:
            return self.homes[key]
        home = Home(os.path.join(self.scratch, "home-%s-%s" % (who, name)), self.screen.display)
        self.homes[key] = home
        if who == "geeqie":
            # Its own settings file, written by Geeqie itself on quitting, then switched to the
            # icon view with thumbnails shown.
            proc = subprocess.Popen(["geeqie", self.empty], env=home.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = ""
            for _ in range(200):
                window = subprocess.run(["xdotool", "search", "--pid", str(proc.pid), "--name",
                                         "Geeqie"], env=home.env, capture_output=True,
                                        text=True).stdout.split()
                if window:
                    break
                time.sleep(0.05)
            time.sleep(0.5)
            subprocess.run(["xdotool", "windowactivate", "--sync", window[0], "key", "ctrl+q"],
                           env=home.env, capture_output=True)
            proc.wait(30)
            rc = os.path.join(home.env["XDG_CONFIG_HOME"], "geeqie", "geeqierc.xml")
            with open(rc) as fh:
                text = fh.read()
            text = text.replace('file_view_type = "0"', 'file_view_type = "1"')
            text = text.replace('show_thumbnails = "false"', 'show_thumbnails = "true"')
            with open(rc, "w") as fh:
                fh.write(text)
        if who in ("ours", "base", "geeqie", "gthumb"):
            self.run(who, [], home, None)  # a first start, on nothing
        return home

    def run(self, who, cpus, home, folder, viewer=None):
        cmd = [self.watch, "--quiet", str(self.quiet), "--watch", home.cache, "--timeout", "900"]
        if who in ("ours", "base") and (folder or viewer):
            cmd += ["--title", VIEWER_TITLE if viewer else "Done!"]
        cmd += ["--"] + (["taskset", "-c", ",".join(map(str, cpus))] if cpus else [])
        cmd += self.command(who, folder, viewer)
        proc = subprocess.run(cmd, env=home.env, capture_output=True, text=True)
        if proc.returncode != 0:
            raise RuntimeError("%s: %s" % (" ".join(cmd[-4:]), proc.stderr[-400:]))
        out = json.loads(proc.stdout.strip().splitlines()[-1])
        if out["exited_early"]:
            raise RuntimeError("%s ended by itself: %s" % (who, proc.stderr[-400:]))
        return out

    @staticmethod
    def figure(who, out, startup, viewer=False):
        if viewer and who in ("ours", "base"):
            return out["title_drawn_ms"] if out["damage"] else out["title_ms"]
        if startup or viewer:
            return out["drawn_ms"] if out["damage"] else out["managed_ms"]
        if who in ("ours", "base"):
            return out["title_drawn_ms"] if out["damage"] else out["title_ms"]
        return out["busy_end_ms"]

    def close(self):
        for home in self.homes.values():
            home.close()
        self.screen.close()
        shutil.rmtree(self.scratch, ignore_errors=True)


def with_camera_blocks(jpeg, thumbnail):
    """The JPEG with an Exif APP1 block as a camera writes it (little-endian TIFF: IFD0 with
    maker, model, orientation 1 and the Exif directory's place; IFD1 describing the JPEG
    thumbnail that follows; the Exif directory with the time taken), then an XMP APP1 block,
    right after its start-of-image marker."""
    import struct

    tiff = bytearray(b"II*\0" + struct.pack("<I", 8))

    def directory(entries, values, last):
        # entries: (tag, type, count, value or None for the next of values, stored after)
        at = len(tiff)
        value_at = at + 2 + 12 * len(entries) + 4
        after = bytearray()
        packed = []
        for tag, kind, count, value in entries:
            if value is None:
                value = value_at + len(after)
                after += values.pop(0)
            packed.append(struct.pack("<HHII", tag, kind, count, value))
        tiff.extend(struct.pack("<H", len(entries)) + b"".join(packed))
        tiff.extend(struct.pack("<I", 0 if last else value_at + len(after)))
        tiff.extend(after)
        return at

    make, model = b"Tavrin Optics\0", b"TX-100\0"
    main = [(0x010F, 2, len(make), None), (0x0110, 2, len(model), None), (0x0112, 3, 1, 1),
            (0x8769, 4, 1, 0)]
    pointer = len(tiff) + 2 + 12 * 3 + 8  # the value of the Exif directory's entry
    directory(main, [make, model], False)
    directory([(0x0103, 3, 1, 6), (0x0201, 4, 1, None), (0x0202, 4, 1, len(thumbnail))],
              [thumbnail], True)
    taken = b"2026:12:24 10:30:00\0"
    exif_at = directory([(0x9003, 2, len(taken), None)], [taken], True)
    tiff[pointer:pointer + 4] = struct.pack("<I", exif_at)

    def segment(payload):
        return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload

    xmp = (b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           b"xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>")
    return jpeg[:2] + segment(b"Exif\0\0" + bytes(tiff)) + segment(xmp) + jpeg[2:]


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="release build folder")
    parser.add_argument("--data", required=True, help="gen_photos.sh's cache folder")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sets", nargs="+", default=SETS + ["startup"],
                        help="folders (%s), startup, viewer and viewer-camera" % ", ".join(SETS))
    parser.add_argument("--cores", nargs="+", default=["all", "2"], choices=["all", "2"])
    parser.add_argument("--peers", nargs="+", default=PEERS, choices=PEERS)
    parser.add_argument("--quiet", type=float, default=1000,
                        help="ms of quiet that end a peer's visit (default 1000)")
    parser.add_argument("--base-build", help="another release build (an earlier commit): its "
                        "program as one more contender, 'base', in the same rounds")
    parser.add_argument("--out", help="write every figure here as JSON")
    args = parser.parse_args()

    ensure_tools(args.peers + ["Xvfb", "openbox", "xdotool", "dbus-daemon", "taskset", "xprop"])
    photo_sets = [s for s in args.sets if s in ("photos-12mp", "photos-2mp", "mixed")]
    if set(VIEWER_SETS) & set(args.sets) and "photos-12mp" not in photo_sets:
        photo_sets.append("photos-12mp")
    if photo_sets:
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run([os.path.join(here, "gen_photos.sh"), args.data] + photo_sets, check=True)
    runner = Runner(args)
    contenders = ["ours"] + (["base"] if args.base_build else []) + args.peers
    all_cpus = sorted(os.sched_getaffinity(0))
    # Two cores: the first two this script may run on, so that a run confined to a set of cores
    # (taskset) stays inside it.
    core_sets = {"all": [], "2": all_cpus[:2]}
    results = {}

    def takes_part(name, who):
        if name == "startup":
            return who not in ("nsxiv", "feh")
        if name in VIEWER_SETS:
            return who in ("ours", "base") or who in VIEWER_PEERS
        return True

    try:
        for name in args.sets:
            startup = name == "startup"
            viewer = name if name in VIEWER_SETS else None
            folder = None if startup or viewer else runner.folder(name)
            if folder:
                warm(folder)
            if viewer:
                warm(os.path.dirname(runner.picture(name)))
            for who in contenders:
                if not takes_part(name, who):
                    continue
                home = runner.home(who, name)
                if not startup:
                    first = runner.run(who, [], home, folder, viewer)
                    results.setdefault((name, "first", who), []).append(first)
                    log("%-12s first visit %-7s %8.0f ms, %d files opened in its cache"
                        % (name, who, runner.figure(who, first, False, viewer), first["opened"]))
            for cores in args.cores:
                for r in range(args.rounds):
                    for who in contenders:
                        if not takes_part(name, who):
                            continue
                        out = runner.run(who, core_sets[cores], runner.homes[(who, name)], folder,
                                         viewer)
                        results.setdefault((name, cores, who), []).append(out)
                        log("%-12s %-3s round %d %-7s %8.1f ms (opened %d)"
                            % (name, cores, r + 1, who, runner.figure(who, out, startup, viewer),
                               out["opened"]))
    finally:
        runner.close()

    print("\n%d cores here; medians of %d interleaved rounds, ms from the program's start"
          % (len(all_cpus), args.rounds))
    print("fastest peer / ours: above 1 means ours is faster\n")
    base = ["base"] if args.base_build else []
    header = "| folder | cores | ours |" + "".join(" %s |" % p for p in base + args.peers)
    print(header + " fastest peer / ours |" + (" base / ours |" if base else ""))
    print("|---" * (4 + len(base) + len(args.peers) + len(base)) + "|")
    table = []
    for name in args.sets:
        startup = name == "startup"
        for cores in args.cores:
            meds = {}
            for who in contenders:
                runs = results.get((name, cores, who), [])
                meds[who] = median([Runner.figure(who, o, startup, name in VIEWER_SETS)
                                    for o in runs])
            peers = [meds[p] for p in args.peers if p in meds and meds[p] == meds[p]]
            best = min(peers) if peers else float("nan")
            cells = "".join(" %s |" % ("-" if meds[p] != meds[p] else "%.0f" % meds[p])
                            for p in base + args.peers)
            label = ("start-up (empty browser)" if startup else
                     "viewer on one picture (first drawn)" if name == "viewer" else
                     "viewer on a camera's picture (first drawn)" if name == "viewer-camera"
                     else name)
            extra = " %.2f |" % (meds["base"] / meds["ours"]) if base else ""
            print("| %s | %s | %.0f |%s %.2f |%s" % (label, cores, meds["ours"], cells,
                                                     best / meds["ours"], extra))
            opened = {w: median([o["opened"] for o in results.get((name, cores, w), [])])
                      for w in contenders}
            table.append({"set": name, "cores": cores, "medians_ms": meds, "opened": opened,
                          "fastest_peer_over_ours": best / meds["ours"]})
    print("\ncache files opened in a second visit (median):")
    for row in table:
        if row["set"] != "startup":
            print("  %-12s %-3s %s" % (row["set"], row["cores"],
                                       ", ".join("%s %d" % (w, n) for w, n in row["opened"].items()
                                                 if n == n)))
    print("\nfirst visits (all cores, once):")
    for name in args.sets:
        if name == "startup":
            continue
        print("  %-12s %s" % (name, ", ".join(
            "%s %.0f ms" % (w, Runner.figure(w, results[(name, "first", w)][0], False,
                                             name in VIEWER_SETS))
            for w in contenders if (name, "first", w) in results)))
    if args.out:
        with open(args.out, "w") as fh:
            json.dump({"table": table, "raw": {"|".join(k): v for k, v in results.items()}},
                      fh, indent=1)


if __name__ == "__main__":
    main()
