#!/usr/bin/env bash
# Installs what is missing, builds Tarnvik and starts it (demo signal without a receiver).
# Builds in the repository, but starts the program in the caller's folder, so that a
# relative path such as `--screenshot shot.png` means what the caller meant.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$root"
  ./scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build --target tarnvik
)
exec "$root/build/tarnvik" "$@"
