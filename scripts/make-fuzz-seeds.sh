#!/usr/bin/env bash
# Writes the seed corpus of the remote and hal fuzz targets again
# (fuzz/corpus/device_info, remote_server, remote_client) from sessions run on
# the emulated machine. Run it only to change the seeds, then commit its
# output; the firmware targets' seeds come from fuzz/make-corpus.py.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DVEK_BUILD_TESTS=ON >/dev/null
cmake --build build --target vekusb_fuzz_seeds
for t in device_info remote_server remote_client; do
  rm -f fuzz/corpus/$t/seed-*
done
build/tests/fuzz/vekusb_fuzz_seeds fuzz/corpus
