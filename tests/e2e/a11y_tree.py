#!/usr/bin/env python3
"""Reads the running program's accessibility tree over AT-SPI, the way a screen reader sees it.

    a11y_tree.py [options] dump [WINDOW]
    a11y_tree.py [options] expect WINDOW [SPEC...]
    a11y_tree.py [options] gone
    a11y_tree.py [options] focused WINDOW
    a11y_tree.py [options] text WINDOW TEXT

WINDOW is the name of one of the application's top-level windows (a frame, dialog or alert), as
AT-SPI reports it. A SPEC names one accessible object inside it and what must hold for it:

    ROLE|NAME[|STATES[|VALUE]]

ROLE is the AT-SPI role name ("push button", "check box", "scroll bar", "menu item", ...); NAME
its accessible name, exact. STATES is a comma-separated list of state names ("enabled",
"checked", "focused", ...), each one that must be set, or unset when written with a leading "!".
VALUE, for objects with a value (scroll bars, progress bars), is "min", "max", "mid" (strictly
between) or a number, or with a leading "!" anything but that. An empty field asks nothing.

expect waits, re-reading the tree every fifth of a second, until the window exists and every
SPEC holds; with --all-named it must also hold that every control a person can see or reach has
a name. On time-out it says which SPEC failed and prints the window's tree. gone waits until the
application has left the desktop. focused prints the object of WINDOW that has the keyboard focus,
as ROLE|NAME, once the window is there. text waits until the object of WINDOW with the keyboard
focus holds exactly TEXT (typed text has reached it), and on time-out says what it holds. Every
wait is bounded by --timeout (TPV_E2E_DEADLINE
seconds, 90 unless set: long enough that only a hang reaches it); exit status 0 when all held,
1 when not, 2 on wrong use.
"""

import argparse
import os
import signal
import sys
import time

try:
    import pyatspi
except ImportError:
    print("SKIP: pyatspi is missing (Debian: python3-pyatspi)", file=sys.stderr)
    sys.exit(77)

# Roles of objects that only hold others; they need no name of their own.
CONTAINER_ROLES = {
    "filler", "panel", "menu bar", "popup menu", "separator", "application", "unknown",
    "redundant object", "scroll pane", "viewport", "layered pane", "root pane", "glass pane",
}


class Spec:
    def __init__(self, text):
        fields = text.split("|")
        if len(fields) < 2 or len(fields) > 4:
            raise ValueError(f"not ROLE|NAME[|STATES[|VALUE]]: {text!r}")
        self.text = text
        self.role = fields[0]
        self.name = fields[1]
        self.want, self.unwant = set(), set()
        if len(fields) > 2 and fields[2]:
            for s in fields[2].split(","):
                s = s.strip()
                (self.unwant if s.startswith("!") else self.want).add(s.lstrip("!"))
        for s in self.want | self.unwant:
            if state_by_name(s) is None:
                raise ValueError(f"unknown state {s!r} in {text!r}")
        self.value = fields[3] if len(fields) > 3 and fields[3] else None

    def why_not(self, node):
        """None when node matches the expectation, else what is wrong with it."""
        have = node.states
        missing = sorted(s for s in self.want if s not in have)
        extra = sorted(s for s in self.unwant if s in have)
        if missing or extra:
            parts = [f"lacks {','.join(missing)}" if missing else "",
                     f"has {','.join(extra)}" if extra else ""]
            return "; ".join(p for p in parts if p)
        if self.value is not None:
            if node.value is None:
                return "reports no value"
            cur, lo, hi = node.value
            negate = self.value.startswith("!")
            want = self.value.lstrip("!")
            ok = {"min": cur == lo, "max": cur == hi, "mid": lo < cur < hi}.get(want)
            if ok is None:
                ok = abs(cur - float(want)) < 1e-6
            if ok == negate:
                return f"value {cur:g} in {lo:g}..{hi:g}, expected {self.value}"
        return None


def state_by_name(name):
    return getattr(pyatspi, "STATE_" + name.upper().replace(" ", "_"), None)


class Node:
    """A snapshot of one accessible object: read once, so a check sees one consistent tree."""

    def __init__(self, acc, depth):
        self.depth = depth
        self.role = acc.getRoleName()
        self.name = acc.name or ""
        self.description = acc.description or ""
        state_set = acc.getState()
        self.states = {pyatspi.stateToString(s) for s in state_set.getStates()}
        self.value = None
        try:
            v = acc.queryValue()
            self.value = (v.currentValue, v.minimumValue, v.maximumValue)
        except NotImplementedError:
            pass
        except Exception:  # objects without the interface raise various errors
            pass
        self.text = None
        try:
            t = acc.queryText()
            self.text = t.getText(0, t.characterCount)
        except NotImplementedError:
            pass
        except Exception:  # objects without the interface raise various errors
            pass
        self.children = []

    def walk(self):
        yield self
        for c in self.children:
            yield from c.walk()

    def line(self):
        value = ""
        if self.value is not None:
            value = " value=%g in %g..%g" % self.value
        shown = sorted(s for s in self.states if s in (
            "enabled", "showing", "focusable", "focused", "checked", "active", "modal"))
        desc = f" ({self.description})" if self.description else ""
        return f"{'  ' * self.depth}[{self.role}] {self.name!r}{desc} {','.join(shown)}{value}"


def snapshot(acc, depth=0, limit=40):
    node = Node(acc, depth)
    if depth < limit:
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                try:
                    node.children.append(snapshot(child, depth + 1, limit))
                except Exception:  # an object that went away while being read
                    pass
    return node


def find_application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def top_windows(app):
    windows = []
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None:
            windows.append(w)
    return windows


def find_window(app, name):
    # A window that has closed may linger in the tree a moment without the "showing" state.
    candidates = [w for w in top_windows(app) if w.name == name]
    for w in candidates:
        if w.getState().contains(pyatspi.STATE_SHOWING):
            return w
    return candidates[0] if candidates else None


def unnamed_controls(tree):
    """Objects a person can see or reach that have no name to be told by."""
    bad = []
    for node in tree.walk():
        if node.role in CONTAINER_ROLES or node.name:
            continue
        if "showing" in node.states or ("focusable" in node.states and "visible" in node.states):
            bad.append(node)
    return bad


def check(app, window, specs, all_named):
    """Returns (problems, tree); tree is None when the window was not found."""
    acc = find_window(app, window)
    if acc is None:
        names = [w.name for w in top_windows(app)]
        return [f"no window named {window!r} (windows: {names})"], None
    tree = snapshot(acc)
    problems = []
    nodes = list(tree.walk())
    for spec in specs:
        matches = [n for n in nodes if n.role == spec.role and n.name == spec.name]
        if not matches:
            problems.append(f"{spec.text}: no {spec.role} named {spec.name!r}")
            continue
        reasons = [spec.why_not(n) for n in matches]
        if all(r is not None for r in reasons):
            problems.append(f"{spec.text}: {reasons[0]}")
    if all_named:
        for n in unnamed_controls(tree):
            problems.append(f"a {n.role} without a name:{n.line()}")
    return problems, tree


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--app", default="Tavrin Pictor View", help="the application's name")
    parser.add_argument("--timeout", type=float,
                        default=float(os.environ.get("TPV_E2E_DEADLINE", "90")),
                        help="seconds to wait at most")
    parser.add_argument("--all-named", action="store_true",
                        help="every visible or reachable control must have a name")
    parser.add_argument("command", choices=["dump", "expect", "gone", "focused", "text"])
    parser.add_argument("window", nargs="?")
    parser.add_argument("specs", nargs="*")
    args = parser.parse_intermixed_args()

    try:
        specs = [] if args.command == "text" else [Spec(s) for s in args.specs]
    except ValueError as e:
        print(f"a11y_tree.py: {e}", file=sys.stderr)
        return 2
    if args.command == "text" and len(args.specs) != 1:
        print("a11y_tree.py: text needs a WINDOW and a TEXT", file=sys.stderr)
        return 2
    if args.command in ("expect", "focused", "text") and not args.window:
        print(f"a11y_tree.py: {args.command} needs a WINDOW", file=sys.stderr)
        return 2

    # Every call over the bus is bounded, and so is the whole run, should the program hang.
    pyatspi.setTimeout(30000, 60000)
    signal.signal(signal.SIGALRM, lambda *_: (print("FAIL: the accessibility bus did not answer",
                                                    file=sys.stderr), sys.exit(1)))
    signal.alarm(int(args.timeout) + 30)

    deadline = time.monotonic() + args.timeout
    problems, tree = ["not checked yet"], None
    while True:
        try:
            app = find_application(args.app)
            if args.command == "gone":
                problems = [] if app is None else [f"{args.app!r} is still on the desktop"]
            elif app is None:
                problems = [f"no application named {args.app!r} on the desktop"]
            else:
                # Read afresh every time: with no event loop here, a cache would go stale.
                app.setCacheMask(pyatspi.cache.NONE)
                app.clearCache()
                if args.command == "focused":
                    acc = find_window(app, args.window)
                    if acc is not None:
                        focused = [n for n in snapshot(acc).walk() if "focused" in n.states]
                        if focused:
                            print(f"{focused[-1].role}|{focused[-1].name}")
                        return 0
                    problems = [f"no window named {args.window!r}"]
                    raise LookupError(problems[0])
                if args.command == "text":
                    acc = find_window(app, args.window)
                    if acc is None:
                        raise LookupError(f"no window named {args.window!r}")
                    focused = [n for n in snapshot(acc).walk() if "focused" in n.states]
                    if not focused:
                        raise LookupError(f"nothing has the focus in {args.window!r}")
                    have = focused[-1].text
                    if have == args.specs[0]:
                        return 0
                    problems = [f"the focused {focused[-1].role} {focused[-1].name!r} holds "
                                f"{have!r}, not {args.specs[0]!r}"]
                    raise LookupError(problems[0])
                if args.command == "dump":
                    windows = [args.window] if args.window else [w.name for w in top_windows(app)]
                    for name in windows:
                        acc = find_window(app, name)
                        if acc is not None:
                            print("\n".join(n.line() for n in snapshot(acc).walk()))
                    return 0
                problems, tree = check(app, args.window, specs, args.all_named)
        except Exception as e:  # the tree changed while it was read: read it again
            problems = [f"reading the tree failed: {e!r}"]
        if not problems:
            return 0
        if time.monotonic() >= deadline:
            break
        time.sleep(0.2)

    what = args.window or args.app
    for p in problems:
        print(f"FAIL ({what}): {p}", file=sys.stderr)
    if tree is not None:
        print(f"the tree of {args.window!r}:", file=sys.stderr)
        print("\n".join(n.line() for n in tree.walk()), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
