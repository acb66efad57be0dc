#!/usr/bin/env bash
# The main job: builds the host tree and runs it on the bundled example machine.
set -euo pipefail
cd "$(dirname "$0")/.."
PW_SKIP_WINE=1 bash scripts/deps.sh
cmake --preset host >/dev/null
cmake --build build/host -j "$(nproc)" >/dev/null
exec build/host/examples/collab-demo
