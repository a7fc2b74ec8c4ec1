#!/usr/bin/env bash
# Builds and runs the benchmarks in an optimised build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNVIK_TESTS=OFF
cmake --build build-release --target tarnvik_bench
exec ./build-release/bench/tarnvik_bench "$@"
