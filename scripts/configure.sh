#!/usr/bin/env bash
# configure.sh DIR [cmake options]: configures a build folder once; later runs reuse it.
set -euo pipefail
dir=$1
shift
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "$@"
fi
