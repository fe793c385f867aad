#!/usr/bin/python3
"""Reads the running program through the accessibility bus (pyatspi) and
drives it with keys only (xdotool): every focusable element must have a name
and a real role, the rows must read server, ports and state, and a
keyboard-only user must be able to add entries, pick one, connect and
disconnect it, open the window menu and delete an entry after confirming.
What happened is judged from the accessibility tree alone."""

import argparse
import shutil
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

FAILURES = []
# Objects that took the focus, as the events told a screen reader.
FOCUS_EVENTS = []


def heard(event):
    if event.detail1:
        try:
            FOCUS_EVENTS.append((role(event.source), event.source.name, event.source))
        except Exception:
            pass


# Names and descriptions that changed, as (role, name, description).
CHANGES = []


def changed(event):
    try:
        CHANGES.append((role(event.source), event.source.name, event.source.description))
    except Exception:
        pass


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)
BAD_ROLES = {"filler", "unknown", "invalid", "redundant object"}


class Stop(Exception):
    pass


def fail(message):
    FAILURES.append(message)
    print("FAIL: " + message, flush=True)


def wait(what, condition, timeout=20.0):
    """Polls `condition` until it answers something true, or stops the run."""
    deadline = time.monotonic() + timeout
    error = None
    while time.monotonic() < deadline:
        pump()
        try:
            answer = condition()
            if answer:
                return answer
        except Exception as e:  # the tree changes under the walk
            error = e
        time.sleep(0.1)
    fail("timed out waiting for " + what + (" (%s)" % error if error else ""))
    raise Stop()


def children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return []


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for child in children(node):
        yield from walk(child, depth + 1)


def has(node, state):
    return node.getState().contains(state)


def role(node):
    return node.getRoleName()


def application(pid):
    for app in children(pyatspi.Registry.getDesktop(0)):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def window(app):
    for top in children(app):
        if role(top) == "frame" and top.name == "Corvane" and has(top, pyatspi.STATE_SHOWING):
            return top
    return None


def focused(win):
    """The deepest object of the window that has the focus."""
    found = None
    for node in walk(win):
        if has(node, pyatspi.STATE_FOCUSED):
            found = node
    return found


def entries(win):
    for node in walk(win):
        if role(node) == "list" and node.name == "Entries":
            return node
    return None


def rows(win):
    box = entries(win)
    return children(box) if box else []


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "60", *keys], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=True)


def describe(node):
    return "%s %r" % (role(node), node.name) if node is not None else "nothing"


def identity(node):
    """Enough of an object to tell it from its neighbours."""
    if node is None:
        return None
    return (role(node), node.name, node.getIndexInParent(), describe(node.parent))


def tab_to(win, what, test, limit=40, back=False):
    """Presses Tab (or Shift+Tab) until the focused object passes `test`,
    each time waiting for the focus to move before looking again."""
    for _ in range(limit):
        now = focused(win)
        if now is not None and test(now):
            return now
        before = identity(now)
        key("shift+Tab" if back else "Tab")
        wait("the focus to move on from " + describe(now),
             lambda: identity(focused(win)) != before, 5)
    fail("Tab never reached " + what + "; ended on " + describe(focused(win)))
    raise Stop()


def check_tree(win, when):
    """Every focusable element on show is named and has a real role."""
    count = 0
    for node in walk(win):
        state = node.getState()
        if not (state.contains(pyatspi.STATE_FOCUSABLE) and state.contains(pyatspi.STATE_SHOWING)):
            continue
        count += 1
        if not node.name.strip():
            fail("%s: a focusable %s has no name (%r, in %s)" % (
                when, role(node), node.description, describe(node.parent)))
        if role(node) in BAD_ROLES:
            fail("%s: %r is a %s" % (when, node.name, role(node)))
    if count < 15:
        fail("%s: only %d focusable elements" % (when, count))
    # The title row holds named buttons; its mark is not in the tree.
    for node in walk(win):
        if role(node) == "tool bar":
            for part in children(node):
                if not part.name.strip():
                    fail("%s: an unnamed %s in the title row" % (when, role(part)))
    for row in rows(win):
        if role(row) != "list item" or not row.name or "port" not in row.description:
            fail("%s: row %s reads %r" % (when, describe(row), row.description))
        if row.childCount:
            fail("%s: row %r has parts of its own in the tree" % (when, row.name))
    print("%s: %d focusable elements" % (when, count), flush=True)


def state_word(row):
    return row.description.rsplit(", ", 1)[-1]


def window_id(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                          "^Corvane$"], capture_output=True, text=True).stdout.split()
    for wid in out:
        geometry = subprocess.run(["xdotool", "getwindowgeometry", wid], capture_output=True,
                                  text=True).stdout
        for line in geometry.splitlines():
            if "Geometry:" in line:
                width = int(line.split(":")[1].strip().split("x")[0])
                if width >= 720:
                    return wid
    return None


def picture(wid, path):
    """A picture of the window alone for a person to look at, when
    ImageMagick is there to take it."""
    if shutil.which("import"):
        subprocess.run(["import", "-window", wid, path], check=True)
        print("screenshot: " + path, flush=True)


def run(args):
    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused")
    pyatspi.Registry.registerEventListener(changed, "object:property-change:accessible-name",
                                           "object:property-change:accessible-description")
    app = wait("the program on the accessibility bus", lambda: application(args.pid), 30)
    win = wait("its window in the tree", lambda: window(app), 30)
    wid = wait("its window on the X server", lambda: window_id(args.pid), 20)
    # Keyboard focus for the window; the pointer is never moved or pressed.
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    wait("the window to be active", lambda: has(win, pyatspi.STATE_ACTIVE))

    check_tree(win, "first run")
    first = wait("the first run's entry", lambda: len(rows(win)) == 1 and rows(win))
    wait("the focus on the list", lambda: role(focused(win)) in ("list", "list item"))

    # Two entries added from the keyboard.
    key("ctrl+n")
    wait("a second row", lambda: len(rows(win)) == 2)
    key("ctrl+n")
    wait("a third row", lambda: len(rows(win)) == 3)

    # The first one selected again, and on into its editor.
    key("Home")
    wait("the first row selected", lambda: has(rows(win)[0], pyatspi.STATE_SELECTED))
    row = rows(win)[0]
    if not has(row, pyatspi.STATE_FOCUSED):
        fail("the selected row of the focused list is not focused")
    key("Return")
    wait("the name field", lambda: focused(win) and focused(win).name == "Name")
    # How it logs in, beside the name: two choices in a group named by their label.
    tab_to(win, "the key login", lambda n: n.name == "Key" and role(n) == "radio button")
    login = focused(win)
    if not (login.parent and login.parent.name == "Login"):
        fail("the login choices are not in a group named Login: " + describe(login.parent))
    if not has(login, pyatspi.STATE_CHECKED):
        fail("a new entry does not log in with its own key")
    tab_to(win, "the ssh setup login",
           lambda n: n.name == "My SSH setup" and role(n) == "radio button")
    tab_to(win, "the server field", lambda n: n.name == "Server")
    type_text("127.0.0.1")
    tab_to(win, "the user field", lambda n: n.name == "User")
    type_text("a11y")
    # The four kinds, each a stop of its own, before the ports they decide.
    tab_to(win, "the reverse choice", lambda n: n.name == "Reverse" and role(n) == "radio button")
    tab_to(win, "the reverse SOCKS choice",
           lambda n: n.name == "Reverse SOCKS" and role(n) == "radio button")
    tab_to(win, "the local port", lambda n: n.name == "Local port")
    type_text("47011")
    tab_to(win, "the remote port", lambda n: n.name == "Remote port")
    type_text("9")
    tab_to(win, "the loopback choice", lambda n: n.name == "Loopback" and role(n) == "radio button")
    tab_to(win, "Paste key", lambda n: role(n) == "push button" and "Paste" in n.name)
    key("space")
    key("ctrl+s")
    wait("the saved entry in its row", lambda: rows(win)[0].name == "127.0.0.1")
    row = rows(win)[0]
    for part in ("47011", "9", "forward", "off"):
        if part not in row.description:
            fail("the row reads %r, without %r" % (row.description, part))

    # Connect, and the focus stays on the button in its place.
    tab_to(win, "Connect", lambda n: role(n) == "push button" and n.name == "Connect")
    CHANGES.clear()
    key("space")
    wait("the tunnel to leave off", lambda: state_word(rows(win)[0]) != "off")
    # The change is told, not only drawn: the row's description and the
    # footer's count announce themselves.
    wait("the row to announce its new state", lambda: any(
        c[0] == "list item" and c[1] == "127.0.0.1" and not c[2].endswith(", off")
        for c in CHANGES))
    wait("the footer to announce its count", lambda: any(
        c[0] == "label" and c[1].endswith("/1 connected") for c in CHANGES))
    print("connected: the row reads %r" % rows(win)[0].description, flush=True)
    now = wait("the focus on Disconnect", lambda: focused(win) and focused(win).name == "Disconnect"
               and focused(win))
    key("space")
    wait("the tunnel to be off again", lambda: state_word(rows(win)[0]) == "off")
    now = wait("the focus back on Connect",
               lambda: focused(win) and focused(win).name.startswith("Connect") and focused(win))
    if len(rows(win)) != 3:
        fail("Space on Connect and Disconnect changed the entries: %d" % len(rows(win)))

    # The window menu, from the keyboard. A popup is not among the
    # application's children; a screen reader hears of it by its first
    # line taking the focus.
    FOCUS_EVENTS.clear()
    key("shift+F10")
    line = wait("a line of the window menu to take the focus", lambda: next(
        (e[2] for e in FOCUS_EVENTS if e[0] in ("menu item", "check menu item")), None))
    menu = line.parent
    items = [n for n in children(menu) if role(n) in ("menu item", "check menu item")]
    if not items or not all(i.name for i in items):
        fail("the window menu's lines: %s" % [describe(i) for i in items])
    print("window menu (%s): %s" % (role(menu), [i.name for i in items]), flush=True)
    key("Escape")
    wait("the menu to close", lambda: not has(menu, pyatspi.STATE_SHOWING))

    # Delete the last entry from the list, after confirming.
    tab_to(win, "the list", lambda n: role(n) in ("list", "list item"))
    key("End")
    wait("the last row selected", lambda: has(rows(win)[2], pyatspi.STATE_SELECTED))
    key("Delete")
    question = wait("the question before deleting", lambda: next(
        (n for n in children(app) if role(n) in ("dialog", "alert")
         and has(n, pyatspi.STATE_SHOWING)), None))
    texts = " ".join(n.name for n in walk(question))
    if "Delete the entry" not in texts:
        fail("the question reads %r" % texts)
    if len(rows(win)) != 3:
        fail("the entry went before the answer")
    tab_to(question, "the Delete answer", lambda n: role(n) == "push button" and n.name == "Delete")
    picture(wid, args.screenshot.replace(".png", "-question.png"))
    key("space")
    wait("two rows left", lambda: len(rows(win)) == 2)
    wait("the question to go", lambda: not has(question, pyatspi.STATE_SHOWING))
    if rows(win)[0].name != "127.0.0.1":
        fail("the wrong entry went: %s" % [r.name for r in rows(win)])

    check_tree(win, "after the keyboard run")
    # The window has the keyboard again, its list ringed, for the picture.
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    wait("the list to have the focus", lambda: role(focused(win)) in ("list", "list item"))
    picture(wid, args.screenshot)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args()
    try:
        run(args)
    except Stop:
        pass
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
