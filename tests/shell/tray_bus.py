#!/usr/bin/env python3
"""What the tray tests read off the bus, from busctl's JSON.

tray_bus.py layout
  The top level of a com.canonical.dbusmenu layout, one line per item.
  Reads the answer of `busctl --json=short call ... GetLayout` on stdin and
  prints, tab-separated, for each child of the root:
    id, kind (item/separator/submenu), label, toggle-type, toggle-state,
    icon bytes, enabled (1/0), visible (1/0)
  as a host builds its menu from them. A label's mnemonic underscores are
  dropped and its directional isolates kept out, so that the line reads as
  the user sees it. The first line is "revision <n>".

tray_bus.py calls <peers.json> <service>...
  Reads `busctl --json=short monitor` on stdin and prints, per program (from
  `busctl --json=short list`, saved in peers.json), the calls it made to the
  given services in order, e.g. "waybar: GetLayout(0) AboutToShow(0)".
  busctl's own calls (the test's) are left out, as are those of connections
  that are gone by the time of the list.
"""
import json
import sys

ISOLATES = dict.fromkeys(map(ord, "\u2066\u2067\u2068\u2069"))


def value(props, name, default):
    entry = props.get(name)
    return entry["data"] if isinstance(entry, dict) and "data" in entry else default


def label_of(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "_":
            # "__" is a literal underscore; a single one marks the mnemonic.
            if i + 1 < len(text) and text[i + 1] == "_":
                out.append("_")
                i += 1
        else:
            out.append(c)
        i += 1
    return "".join(out).translate(ISOLATES)


def layout():
    answer = json.load(sys.stdin)
    revision, root = answer["data"]
    print("revision", revision)
    _, _, children = root
    for child in children:
        item_id, props, grandchildren = child["data"]
        kind = value(props, "type", "standard")
        if kind == "separator":
            kind = "separator"
        elif value(props, "children-display", "") == "submenu" or grandchildren:
            kind = "submenu"
        else:
            kind = "item"
        fields = [
            str(item_id),
            kind,
            label_of(value(props, "label", "")),
            value(props, "toggle-type", ""),
            str(value(props, "toggle-state", -1)),
            str(len(value(props, "icon-data", []))),
            "1" if value(props, "enabled", True) else "0",
            "1" if value(props, "visible", True) else "0",
        ]
        print("\t".join(fields))


def calls(peers_file, services):
    with open(peers_file) as f:
        peers = json.load(f)
    process = {p["name"]: p.get("process") or "?" for p in peers if p["name"].startswith(":")}
    owners = set(services)
    for p in peers:
        if p["name"] in services and p.get("connection"):
            owners.add(p["connection"])
    made = {}
    for line in sys.stdin:
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if message.get("type") != "method_call" or message.get("destination") not in owners:
            continue
        # Connections gone by now are the test's own short busctl calls.
        who = process.get(message.get("sender"))
        if who in (None, "busctl"):
            continue
        member = message.get("member", "?")
        args = message.get("payload", {}).get("data", [])
        if member in ("Get", "GetAll") and args:
            shown = "%s(%s)" % (member, ".".join(str(a) for a in args[1:]) or args[0])
        elif member in ("GetLayout", "AboutToShow", "AboutToShowGroup", "Event") and args:
            shown = "%s(%s)" % (member, ", ".join(str(a) for a in args[:2] if not isinstance(a, (list, dict))))
        else:
            shown = member
        seen = made.setdefault(who, [])
        if seen and seen[-1][0] == shown:
            seen[-1][1] += 1
        else:
            seen.append([shown, 1])
    for who, seen in made.items():
        print("%s: %s" % (who, " ".join(c if n == 1 else "%s x%d" % (c, n) for c, n in seen)))


if __name__ == "__main__":
    if sys.argv[1:2] == ["layout"]:
        layout()
    elif sys.argv[1:2] == ["calls"] and len(sys.argv) > 3:
        calls(sys.argv[2], sys.argv[3:])
    else:
        sys.exit("usage: tray_bus.py layout | calls <peers.json> <service>...")
