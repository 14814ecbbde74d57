#!/usr/bin/env python3
"""Fails when a source includes a header of a higher layer.

Layers, lowest first (each may include its own layer and those below):
  0 runtime/      CPU state, guest memory, toolkit, dispatch, Win32-style layer,
                  allocators, traps, the registrations
  1 kernel/       the Xbox kernel's exports
  2 nv2a/ apu/ usb/ and backends/common/module_abi.h (the GPU's module records)
                  the devices
  3 host/ backends/   window, input, audio output glue, diagnostics; back ends
  4 platform/     the development kit's code the game linked
  5 game/         the game's own code and game/port/, the port's help at its
                  addresses
  6 machine/      start, wiring and stop of the whole

Usage: check_layers.py <source root> [allow-list file]
The allow-list holds "file -> header" lines of includes tolerated for now;
it is empty.
"""
import os
import re
import sys

# Longest prefix wins.
LAYERS = [
    ("runtime/", 0),
    ("kernel/", 1),
    ("nv2a/", 2),
    ("apu/", 2),
    ("usb/", 2),
    ("backends/common/module_abi.h", 2),
    ("host/", 3),
    ("backends/", 3),
    ("platform/", 4),
    ("game/", 5),
    ("machine/", 6),
]
SOURCE_DIRS = ["runtime", "kernel", "nv2a", "apu", "usb", "host", "backends", "platform", "game", "machine"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    best = None
    for prefix, rank in LAYERS:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, rank)
    return best[1] if best else None


def violations(root):
    found = []
    for top in SOURCE_DIRS:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".c", ".inc")):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                own = layer_of(rel)
                if own is None:
                    continue
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for header in INCLUDE.findall(text):
                    target = layer_of(header)
                    if target is not None and target > own:
                        found.append(f"{rel} -> {header}")
    return found


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = sys.argv[1]
    allowed = set()
    if len(sys.argv) > 2:
        with open(sys.argv[2], encoding="utf-8") as f:
            allowed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    bad = [v for v in violations(root) if v not in allowed]
    for v in bad:
        print(f"upward include: {v}", file=sys.stderr)
    if bad:
        print(f"{len(bad)} include(s) run from a lower layer to a higher one", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
