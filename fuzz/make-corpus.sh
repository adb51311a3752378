#!/usr/bin/env bash
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

# Regenerates the committed seed corpora of the text and JSON targets in
# fuzz/corpus/<target>/ from the tables below: edge cases of the two forms,
# each parsed as every record type. Run it after changing a table and commit
# the result; fuzzing runs never write here. A new record type needs no row
# here: the build adds a message of every record type with every field set,
# and the binary targets' seeds (the golden wire tables of the message
# tests), both written by fuzz/make_seeds.cc.
set -euo pipefail

fuzz_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
corpus_dir="${fuzz_dir}/corpus"

# name|text. Parsed as each record type.
text_cases=(
  "empty|"
  "rect_1_2_3_4|left: 1 top: 2 width: 3 height: 4"
  "rect_left_minus_one|left: -1"
  "rect_width_hex|width: 0x12c"
  "session|cameraId: 1 yuvWidth: 1920 yuvHeight: 1080 yuvStride: 1920"
  "session_width_u32_max|yuvWidth: 4294967295"
  "frame_rect_and_iso|zoomRect { left: 1 top: 2 width: 3 height: 4 } isoSpeed: 100"
  "frame_empty_rect|zoomRect {}"
  "frame_rect_twice|zoomRect < left: 5 > zoomRect { top: 6 }"
  "frame_extremes|mountPosition: -2147483648 rawWidth: 4294967295 expoTime: 2147483647"
  "out_of_range|left: 2147483648"
  "unknown_name|nosuchfield: 1"
  "comment_and_separators|# note\nleft: 1; top: 2,"
)

# name|JSON. Parsed as each record type.
json_cases=(
  "empty_object|{}"
  "rect_1_2_3_4|{\"left\":1,\"top\":2,\"width\":3,\"height\":4}"
  "rect_left_minus_one|{\"left\":-1}"
  "rect_quoted_numbers|{\"left\":\"-1\",\"width\":\"300\"}"
  "session|{\"cameraId\":1,\"yuvWidth\":1920,\"yuvHeight\":1080,\"yuvStride\":1920}"
  "session_width_u32_max|{\"yuvWidth\":4294967295}"
  "frame_rect_and_iso|{\"zoomRect\":{\"left\":1,\"top\":2,\"width\":3,\"height\":4},\"isoSpeed\":100}"
  "frame_empty_rect|{\"zoomRect\":{}}"
  "frame_null_rect|{\"zoomRect\":null}"
  "frame_lower_case_names|{\"zoom_rect\":{\"left\":1},\"iso_speed\":2}"
  "frame_extremes|{\"mountPosition\":-2147483648,\"rawWidth\":4294967295}"
  "exponent|{\"left\":1e3}"
  "out_of_range|{\"left\":2147483648}"
  "unknown_name|{\"nosuchfield\":1}"
)

write_cases() {
  local target="$1" entry name data
  shift
  rm -rf "${corpus_dir:?}/${target}"
  mkdir -p "${corpus_dir}/${target}"
  for entry in "$@"; do
    name="${entry%%|*}"
    data="${entry#*|}"
    printf '%b' "${data}" >"${corpus_dir}/${target}/${name}"
  done
}

write_cases fuzz_text_format "${text_cases[@]}"
write_cases fuzz_json "${json_cases[@]}"
echo "make-corpus: wrote ${corpus_dir}"
