#!/usr/bin/env python3
"""The layer check: an upward include fails it, downward and same-layer
includes and the allow-list pass."""
import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]


def run(files, allow=None):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        args = [sys.executable, CHECK, root]
        if allow is not None:
            allow_path = os.path.join(root, "allow.txt")
            with open(allow_path, "w") as f:
                f.write(allow)
            args.append(allow_path)
        r = subprocess.run(args, capture_output=True, text=True)
        return r.returncode, r.stderr


failures = 0
cases = [
    # (name, files, allow, expected status, expected text in stderr)
    ("downward", {"host/a.cpp": '#include "kernel/k.h"\n#include "runtime/r.h"\n'}, None, 0, ""),
    ("same layer", {"nv2a/a.cpp": '#include "apu/apu.h"\n'}, None, 0, ""),
    ("module records", {"nv2a/a.cpp": '#include "backends/common/module_abi.h"\n'}, None, 0, ""),
    ("runtime to kernel", {"runtime/a.cpp": '#include "kernel/k.h"\n'}, None, 1,
     "upward include: runtime/a.cpp -> kernel/k.h"),
    ("kernel to host", {"kernel/x/b.h": '  # include "host/window.h"\n'}, None, 1,
     "upward include: kernel/x/b.h -> host/window.h"),
    ("device to the rest of backends", {"usb/u.cpp": '#include "backends/common/widescreen.h"\n'}, None, 1,
     "usb/u.cpp -> backends/common/widescreen.h"),
    ("platform to game", {"platform/p.cpp": '#include "game/port/hooks.h"\n'}, None, 1, "platform/p.cpp"),
    ("game to machine", {"game/port/p.cpp": '#include "machine/machine.h"\n'}, None, 1, "game/port/p.cpp"),
    ("allowed", {"runtime/a.cpp": '#include "kernel/k.h"\n'}, "# note\nruntime/a.cpp -> kernel/k.h\n", 0, ""),
]
for name, files, allow, status, text in cases:
    got, err = run(files, allow)
    if got != status or text not in err:
        print(f"FAIL {name}: status {got} (want {status}); stderr: {err!r}")
        failures += 1
sys.exit(1 if failures else 0)
