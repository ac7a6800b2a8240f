#!/usr/bin/env bash
# Sets up a fresh machine, builds the library and runs the main example on the
# emulated devices. Arguments are passed to the example. Only the example's
# own output is shown: the set-up and build output goes to
# build/run-example.log, which is shown when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/run-example.log
if ! { scripts/install-deps.sh && cmake -S . -B build -G Ninja -DVEK_BUILD_TESTS=ON &&
       cmake --build build --target vekusb_example; } >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "run-example: the build failed (whole log: $log)" >&2
  exit 1
fi
exec build/examples/vekusb_example "$@"
