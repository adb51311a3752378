#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Draws the host and device ratios of the last `make bench` run as one SVG
# chart, with Debian's python3-matplotlib under the system Python
# (scripts/deps.sh chart installs it: only the benchmark needs it).
#   bench/chart/draw.sh HOST_JSON DEVICE_JSON OUT_SVG
set -euo pipefail

# shellcheck source=SCRIPTDIR/../../scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
[[ "$#" -eq 3 ]] || die "usage: bench/chart/draw.sh HOST_JSON DEVICE_JSON OUT_SVG"

"${repo_root}/scripts/deps.sh" chart
/usr/bin/python3 "${repo_root}/bench/chart/draw.py" "$@"
