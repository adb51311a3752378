#!/usr/bin/env bash
# Regenerates the committed seed corpora in fuzz/corpus/<target>/ from the
# tables below: the edge-case encodings of the three message types, each
# written as the bytes (or text) that the case is about. Run it after
# changing a table and commit the result; fuzzing runs never write here.
set -euo pipefail

fuzz_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
corpus_dir="${fuzz_dir}/corpus"
command -v xxd >/dev/null || {
  echo "make-corpus: xxd not found: run scripts/deps.sh host" >&2
  exit 1
}

# name|hex bytes. Shared by the three binary targets: the types share field
# numbers 1 to 4, so each case also probes the other types' parsers.
binary_cases=(
  "empty|"
  "rect_1_2_3_4|0801100218032004"
  "rect_left_minus_one_ten_bytes|08ffffffffffffffffff01"
  "rect_left_minus_one_five_bytes|08ffffffff0f"
  "rect_width_300|18ac02"
  "rect_fields_out_of_order|20040801"
  "rect_field_twice_last_wins|08010802"
  "rect_field1_as_length_delimited|0a0100"
  "rect_unknown_field5|08012805"
  "rect_key_zero_mid_input|080100"
  "varint_eleven_bytes|08ffffffffffffffffffff01"
  "key_six_bytes|888080808000"
  "unknown_group|0b08010c"
  "unknown_group_unterminated|0b0801"
  "end_group_at_top|0c"
  "unknown_fixed32_fixed64|0d010203040901020304050607082805"
  "session_1_1920_1080_1920|080110800f18b80820800f"
  "session_camera_minus_one|08ffffffffffffffffff01"
  "session_width_u32_max|10ffffffff0f"
  "session_stride_ten_bytes|20ffffffffffffffffff01"
  "frame_empty_rect|0a00"
  "frame_rect_and_iso|0a0808011002180320044064"
  "frame_mount_minus_one|10ffffffffffffffffff01"
  "frame_raw_width_u32_max|20ffffffff0f"
  "frame_rect_twice_merges|0a0208050a021006"
  "frame_rect_length_past_end|0a050801"
  "frame_rect_holds_key_zero|0a020000"
  "frame_rect_holds_end_group|0a010c"
  "frame_rect_length_2g_minus_17|0aefffffff07"
  "frame_rect_length_2g_minus_16|0af0ffffff07"
  "frame_rect_length_2g|0a8080808008"
  "frame_unknown_nested_length_delimited|520452025200"
  "frame_all_fields|0a08080110021803200410011802200328043005380640074808"
)

# name|text. Parsed as each of the three types.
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

# name|JSON. Parsed as each of the three types.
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
  local target="$1" kind="$2" entry name data
  shift 2
  rm -rf "${corpus_dir:?}/${target}"
  mkdir -p "${corpus_dir}/${target}"
  for entry in "$@"; do
    name="${entry%%|*}"
    data="${entry#*|}"
    if [[ "${kind}" == hex ]]; then
      printf '%s' "${data}" | xxd -r -p >"${corpus_dir}/${target}/${name}"
    else
      printf '%b' "${data}" >"${corpus_dir}/${target}/${name}"
    fi
  done
}

for target in fuzz_zoom_rect_binary fuzz_meta_frame_binary fuzz_meta_session_binary; do
  write_cases "${target}" hex "${binary_cases[@]}"
done
write_cases fuzz_text_format text "${text_cases[@]}"
write_cases fuzz_json text "${json_cases[@]}"
echo "make-corpus: wrote ${corpus_dir}"
