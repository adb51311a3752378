# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""The Python side of the stream benchmark: the work orvex-meta --delimited
does, done by Debian's python3-protobuf over the SDK's Python modules.

  /usr/bin/python3 bench/stream-python.py MODE IN OUT
    decode-text   binary stream -> one record per line, text form
    decode-json   binary stream -> JSON Lines (compact objects)
    encode-text   text lines    -> binary stream
    encode-json   JSON Lines    -> binary stream

PYTHONPATH must hold the SDK's share/orvex_proto/python. Records are
camera.MetaFrame; every record is handled on its own, as the tool does, so
memory stays bounded by one record.
"""

import json
import sys

from google.protobuf import json_format, text_format

import meta_frame_pb2
import orvex_stream

Frame = meta_frame_pb2.MetaFrame


def decode_text(src, dst):
    for frame in orvex_stream.read_delimited(src, Frame):
        dst.write(text_format.MessageToString(frame, as_one_line=True).encode())
        dst.write(b"\n")


def decode_json(src, dst):
    for frame in orvex_stream.read_delimited(src, Frame):
        obj = json_format.MessageToDict(frame)
        dst.write(json.dumps(obj, separators=(",", ":")).encode())
        dst.write(b"\n")


def encode_text(src, dst):
    for line in src:
        frame = Frame()
        text_format.Parse(line.decode(), frame)
        orvex_stream.write_delimited(dst, frame)


def encode_json(src, dst):
    for line in src:
        frame = Frame()
        json_format.Parse(line, frame)
        orvex_stream.write_delimited(dst, frame)


MODES = {"decode-text": decode_text, "decode-json": decode_json,
         "encode-text": encode_text, "encode-json": encode_json}


def main(argv):
    if len(argv) != 4 or argv[1] not in MODES:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[2], "rb") as src, open(argv[3], "wb") as dst:
        MODES[argv[1]](src, dst)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
