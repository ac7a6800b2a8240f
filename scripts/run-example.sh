#!/usr/bin/env bash
# Sets up a fresh machine, builds the library and runs the main example on the
# emulated devices. Arguments are passed to the example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target vekusb_example
exec build/examples/vekusb_example "$@"
