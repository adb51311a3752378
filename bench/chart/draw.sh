#!/usr/bin/env bash
# Draws the host and device ratios of the last `make bench` run as one SVG
# chart, with Debian's python3-matplotlib under the system Python (installed
# here if missing: only the benchmark needs it).
#   bench/chart/draw.sh HOST_JSON DEVICE_JSON OUT_SVG
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
die() { printf 'bench chart: error: %s\n' "$*" >&2; exit 1; }
[[ "$#" -eq 3 ]] || die "usage: bench/chart/draw.sh HOST_JSON DEVICE_JSON OUT_SVG"

if ! dpkg-query -W -f='${Status}' python3-matplotlib 2>/dev/null |
    grep -q 'install ok installed'; then
  echo "bench chart: installing python3-matplotlib" >&2
  sudo=()
  [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends python3-matplotlib >/dev/null ||
    die "apt-get install python3-matplotlib failed"
fi
/usr/bin/python3 "${repo_root}/bench/chart/draw.py" "$@"
