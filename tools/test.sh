#!/usr/bin/env bash
# Builds qsg_mirel with its tests and runs them. QSG_WERROR=ON (as CI sets it)
# turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
# Layers look down only.
python3 tools/check_layers.py . tools/layer_allow.txt
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQSG_WERROR="${QSG_WERROR:-OFF}"
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
