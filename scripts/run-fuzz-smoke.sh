#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ (the whole tree with
# coverage, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for
# a short time (VEK_FUZZ_SECONDS, default 20) from its seed corpus; the
# remote and hal targets also take the protocol's dictionary
# (fuzz/remote.dict). New inputs go to a scratch folder, so the committed
# corpus stays as it is. Fails on the first crash, leak or sanitizer report;
# the input that caused it is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
seconds=${VEK_FUZZ_SECONDS:-20}
firmware=(hex_reader huffman gunzip version_marker bitstream_walk)
remote=(device_info remote_server remote_client)
targets=("${firmware[@]}" "${remote[@]}")

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVEK_BUILD_FUZZ=ON -DVEK_BUILD_TESTS=OFF \
  -DVEK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

mkdir -p build-fuzz/artifacts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for t in "${targets[@]}"; do
  echo "-- fuzz_$t for ${seconds} s"
  mkdir -p "$scratch/$t"
  extra=()
  if [[ " ${remote[*]} " == *" $t "* ]]; then
    extra=(-dict=fuzz/remote.dict)
  fi
  # Standard output closed: the server's session traces go there.
  build-fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -close_fd_mask=1 "${extra[@]}" -artifact_prefix="build-fuzz/artifacts/$t-" "$scratch/$t" "fuzz/corpus/$t" \
    2>"$scratch/$t.log" || {
      tail -n 60 "$scratch/$t.log"
      echo "fuzz_$t failed" >&2
      exit 1
    }
  grep -E '^Done|#[0-9]+ *DONE' "$scratch/$t.log" | tail -n 1 || true
done
echo "fuzz smoke: ${#targets[@]} targets ran ${seconds} s each without a crash"
