#!/usr/bin/env bash
# Installs what is missing, builds Tarnvik and starts it (demo signal without a receiver).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target tarnvik
exec ./build/tarnvik "$@"
