#!/usr/bin/env python3
"""Keeps docs/environment.md and the code in step.

Usage: check_env.py ROOT ALLOW_FILE

- Every variable the code names (a "MIREL_...", "QSG_..." or "XBOX_..."
  string) has a row in docs/environment.md, and every row names a variable
  the code reads.
- A row that gives a switch reader's rule (env_set "presence", env_on
  "\"0\"/empty off", env_on_unless_zero "on unless \"0\"") belongs to a
  variable the code reads with that reader.
- Only runtime/env.cpp calls getenv; ALLOW_FILE lists files that still do
  (one path a line, # comments).
"""
import os
import re
import sys

SOURCE_DIRS = ("runtime", "kernel", "nv2a", "apu", "usb", "host", "backends", "platform", "game", "machine")
NAME = re.compile(r'"((?:MIREL|QSG|XBOX)_[A-Z0-9_]+)"')
READ = re.compile(r'\b(env_set|env_on|env_on_unless_zero)\("((?:MIREL|QSG|XBOX)_[A-Z0-9_]+)"\)')
RULES = {"env_set": "presence", "env_on": '"0"/empty off', "env_on_unless_zero": 'on unless "0"'}
ROW = re.compile(r'^\|\s*(.+?)\s*\|.*\|\s*([^|]+?)\s*\|\s*$')


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: check_env.py ROOT ALLOW_FILE\n")
        return 2
    root, allow_file = sys.argv[1], sys.argv[2]
    allow = set()
    with open(allow_file, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                allow.add(line)

    errors = []
    in_code = {}
    rule_of = {}
    for top in SOURCE_DIRS:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in NAME.finditer(text):
                    in_code.setdefault(m.group(1), rel)
                for m in READ.finditer(text):
                    rule_of.setdefault(m.group(2), []).append((m.group(1), rel))
                if rel != "runtime/env.cpp" and rel not in allow and re.search(r'\bgetenv\s*\(', text):
                    errors.append(f"{rel}: reads the environment with getenv; use runtime/env.h")

    doc_path = os.path.join(root, "docs", "environment.md")
    in_doc = {}
    with open(doc_path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            m = ROW.match(line)
            names = re.findall(r'`((?:MIREL|QSG|XBOX)_[A-Z0-9_]+)`', line)
            for n in names:
                in_doc.setdefault(n, (lineno, None))
            if m:
                for n in re.findall(r'`((?:MIREL|QSG|XBOX)_[A-Z0-9_]+)`', m.group(1)):
                    in_doc[n] = (lineno, m.group(2))

    for n in sorted(set(in_code) - set(in_doc)):
        errors.append(f"{in_code[n]}: {n} is not in docs/environment.md")
    for n in sorted(set(in_doc) - set(in_code)):
        errors.append(f"docs/environment.md:{in_doc[n][0]}: {n} is read nowhere in the code")
    for n, reads in sorted(rule_of.items()):
        if n not in in_doc:
            continue
        lineno, rule = in_doc[n]
        # A row with a rule of its own (a combination) is not checked; one
        # with a reader's rule must match one of the places that read it.
        if rule not in RULES.values() or any(RULES[reader] == rule for reader, _ in reads):
            continue
        reader, rel = reads[0]
        errors.append(f"docs/environment.md:{lineno}: {n} is read with {reader} in {rel}; "
                      f"its rule is '{RULES[reader]}', not '{rule}'")

    for e in errors:
        sys.stderr.write(e + "\n")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
