#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Removes what the build made and keeps what was downloaded (the protobuf
# source in .cache/, the aarch64 sysroot): the binary folder of every
# configure preset, as CMakePresets.json (and CMakeUserPresets.json, if
# there is one) defines it; the other outputs under build/ (check logs,
# client, bench, release and reproducibility folders); and dist/.
#   scripts/clean.sh        remove them
#   scripts/clean.sh -n     only list them
set -euo pipefail

# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "${repo_root}"

dry_run=0
case "${1:-}" in
  "") ;;
  -n) dry_run=1 ;;
  *) die "usage: scripts/clean.sh [-n]" ;;
esac

# One absolute folder per line: each visible configure preset's binaryDir,
# inherited values and the path macros resolved as CMake does.
preset_binary_dirs() {
  python3 - "${repo_root}" <<'PY'
import json, os, sys

root = sys.argv[1]
presets = {}
for file_name in ("CMakePresets.json", "CMakeUserPresets.json"):
    path = os.path.join(root, file_name)
    if os.path.exists(path):
        with open(path) as f:
            for preset in json.load(f).get("configurePresets", []):
                presets[preset["name"]] = preset

def inherited(preset, key):
    if key in preset:
        return preset[key]
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        value = inherited(presets[parent], key)
        if value is not None:
            return value
    return None

for name, preset in presets.items():
    if preset.get("hidden"):
        continue
    binary_dir = inherited(preset, "binaryDir")
    if binary_dir is None:
        continue
    for macro, value in (("${sourceDir}", root), ("${presetName}", name),
                         ("${sourceParentDir}", os.path.dirname(root)),
                         ("${sourceDirName}", os.path.basename(root))):
        binary_dir = binary_dir.replace(macro, value)
    if "$" in binary_dir:
        sys.exit(f"clean: preset {name}: cannot resolve binaryDir {binary_dir}")
    print(os.path.normpath(os.path.join(root, binary_dir)))
PY
}

targets=()
mapfile -t targets < <(preset_binary_dirs)
[[ "${#targets[@]}" -gt 0 ]] || die "no configure preset with a binaryDir in CMakePresets.json"
sysroot="$(realpath -m "${sysroot_dir}")"
if [[ -d build ]]; then
  for entry in build/* build/.[!.]*; do
    [[ -e "${entry}" ]] || continue
    [[ "$(realpath -m "${entry}")" == "${sysroot}" ]] && continue
    targets+=("${repo_root}/${entry}")
  done
fi
targets+=("${repo_root}/dist")

mapfile -t targets < <(printf '%s\n' "${targets[@]}" | LC_ALL=C sort -u)
# A binaryDir that holds the checkout or the sysroot is not build output:
# check them all before anything goes.
for target in "${targets[@]}"; do
  resolved="$(realpath -m "${target}")"
  case "${repo_root}/" in "${resolved}/"*) die "refusing to remove ${target}: it holds the checkout" ;; esac
  case "${sysroot}/" in "${resolved}/"*) die "refusing to remove ${target}: it holds the sysroot" ;; esac
done
for target in "${targets[@]}"; do
  [[ -e "${target}" ]] || continue
  if [[ "${dry_run}" -eq 1 ]]; then
    printf '%s\n' "${target#"${repo_root}/"}"
  else
    rm -rf -- "${target}"
  fi
done
