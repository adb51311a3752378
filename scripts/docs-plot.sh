#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
#
# Draws the manual's picture of `orvex_stream.py plot`, docs/plot.svg, with
# the host SDK in dist/host (run `make` first):
#   scripts/docs-plot.sh [OUT.svg]
# The stream is 80 frames of an auto-exposure loop settling after the scene
# darkens at frame 20: exposure time climbs to its cap, then ISO takes over.
# The same SDK gives the same bytes.
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

sdk="${ORVEX_SDK:-${repo_root}/dist/host}"
out="$(realpath -m "${1:-${repo_root}/docs/plot.svg}")"
tool="${sdk}/bin/orvex-meta"
plot="${sdk}/share/orvex_proto/python/orvex_stream.py"
[[ -x "${tool}" && -x "${plot}" ]] ||
  die "no SDK in ${sdk} (${tool}, ${plot}); run make, or set ORVEX_SDK"

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT

# Each frame moves a quarter of the way from the last exposure to what the
# scene asks for; exposure time is capped at 33 ms, ISO makes up the rest.
awk 'BEGIN {
  expo = 8000; iso = 100
  for (i = 1; i <= 80; i++) {
    want = (i < 20) ? 800000 : 26666400    # ISO x microseconds
    have = iso * expo
    have += (want - have) / 4
    expo = have / 100; iso = 100
    if (expo > 33333) { iso = have / 33333; expo = 33333 }
    printf "zoomRect { width: 4000 height: 3000 } isoSpeed: %d expoTime: %d\n", iso, expo
  }
}' | "${tool}" encode --delimited frame -o "${work}/ae.bin"

(cd "${work}" && "${plot}" plot frame ae.bin --fields isoSpeed,expoTime -o "${out}")
log "wrote ${out}"
