#!/usr/bin/env python3
"""Writes the benchmark's family file: 23,472 functions over 0x11000..0x309AE9."""
import sys

COUNT = 23472
LO, HI = 0x00011000, 0x00309AE9
lines = ['#include "bench_family.h"']
for i in range(COUNT):
    addr = LO + (HI - LO) * i // (COUNT - 1)
    lines.append(f"BENCH_RET(bench_fn_{addr:08X}, 0x{addr:08X})")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
