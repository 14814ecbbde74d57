#!/usr/bin/env bash
# Builds qsg_mirel with its tests and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
# Layers look down only.
python3 tools/check_layers.py . tools/layer_allow.txt
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
