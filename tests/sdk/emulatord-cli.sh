#!/usr/bin/env bash
# The emulator daemon as a user starts it: --help, a refused option, a busy
# address told in words, and a program that reaches the daemon's devices
# through VEKUSB_EMULATOR_SOCKET alone (read as libVekUsbEmu.so loads).
#   emulatord-cli.sh <vekusb_emulatord> <vekusb_devices>
set -euo pipefail
daemon=$1
devices=$2
work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*; do echo "--- $f"; cat "$f"; done >&2; exit 1; }

"$daemon" --help >"$work/help" || fail "--help exited with $?"
grep -q '^usage: vekusb_emulatord' "$work/help" || fail "--help printed no usage"

rc=0; "$daemon" --bogus >/dev/null 2>"$work/bogus" || rc=$?
[ "$rc" = 2 ] || fail "an unknown option exited with $rc"
grep -q 'unknown option --bogus' "$work/bogus" || fail "an unknown option was not named"

address="@vekusb-cli-$$-$RANDOM"
"$daemon" "$address" GEN0101 GEN0102 >"$work/daemon" 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q 'listening' "$work/daemon" && break
  sleep 0.05
done
grep -q "listening at $address with 2 devices GEN0101 GEN0102" "$work/daemon" || fail "the daemon did not start"

rc=0; "$daemon" "$address" >/dev/null 2>"$work/busy" || rc=$?
[ "$rc" = 1 ] || fail "a busy address exited with $rc"
grep -q "cannot listen at $address: another emulator daemon is listening there (error 183)" "$work/busy" \
  || fail "a busy address was not told in words"

VEKUSB_EMULATOR_SOCKET="$address" "$devices" >"$work/list" 2>&1 || fail "the device list exited with $?"
grep -q 'Devices of the maker (emulator daemon): 2' "$work/list" || fail "the daemon's devices were not listed"
grep -q '(GEN0101)' "$work/list" && grep -q '(GEN0102)' "$work/list" || fail "a serial is missing"
echo "emulator daemon command line: ok"
