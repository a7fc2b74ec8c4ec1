#!/usr/bin/env bash
# Installs what is missing, builds Tarnvik and its tests, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD_DIR"
# Window and audio tests need a display and an audio driver; Xvfb provides the former.
xvfb-run -a ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
