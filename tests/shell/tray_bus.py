#!/usr/bin/env python3
"""The top level of a com.canonical.dbusmenu layout, one line per item.

Reads the answer of `busctl --json=short call ... GetLayout` on stdin and
prints, tab-separated, for each child of the root:
  id, kind (item/separator/submenu), label, toggle-type, toggle-state,
  icon bytes, enabled (1/0), visible (1/0)
as a host builds its menu from them. A label's mnemonic underscores are
dropped and its directional isolates kept out, so that the line reads as the
user sees it. The first line is "revision <n>".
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


def main():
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


if __name__ == "__main__":
    main()
