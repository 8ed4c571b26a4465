#!/usr/bin/env bash
# Builds Iris Mender (incrementally) and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
./scripts/configure.sh build
cmake --build build --target irismender
exec ./build/app/irismender "$@"
