# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Record streams for host-side tools: read and write delimited streams.

A delimited stream is records back to back, each prefixed by its length as a
varint: what the C++ runtime's util/delimited_message_util.h writes and
reads, what `orvex-meta --delimited` speaks, and what other protobuf
implementations call writeDelimitedTo / parseDelimitedFrom.

Works with Debian's python3-protobuf (run /usr/bin/python3) and the modules
next to this file, which protoc --python_out generated from the SDK's
schemas:

    import sys
    sys.path.insert(0, "/path/to/dist/host/share/orvex_proto/python")
    import meta_frame_pb2
    import orvex_stream

    with open("frames.bin", "rb") as f:
        for frame in orvex_stream.read_delimited(f, meta_frame_pb2.MetaFrame):
            print(frame.isoSpeed)

    with open("copy.bin", "wb") as f:
        orvex_stream.write_delimited(f, frame)

As a program it prints a stream one record per line in the text form:

    /usr/bin/python3 orvex_stream.py camera.MetaFrame frames.bin
"""

import glob
import importlib
import os
import sys

from google.protobuf import message as _message

__all__ = ["StreamError", "read_delimited", "write_delimited"]

# Larger lengths are refused, as orvex-meta and the C++ runtime (whose
# parser takes a record's length as an int) cannot use them either.
MAX_RECORD_SIZE = (1 << 31) - 1
_MAX_PREFIX = 10  # a varint never takes more bytes
_CHUNK = 1 << 16


class StreamError(ValueError):
    """A record that cannot be read: its number, counted from 1 as
    orvex-meta counts records, and the byte where it starts."""

    def __init__(self, record, offset, reason):
        super().__init__(f"record {record} (byte {offset}): {reason}")
        self.record = record
        self.offset = offset
        self.reason = reason


def read_delimited(stream, message_type):
    """Yields each record of a binary stream as a new message_type.

    Reads in chunks, so memory stays bounded by the largest record. Raises
    StreamError on a cut length prefix, a length past the end of the input
    or one of 2^31 or more, and on a record that does not parse.
    """
    data = b""
    pos = 0  # next byte to use in data
    base = 0  # offset in the stream of data[0]

    def fill(need):
        # Makes `need` bytes from pos available if the stream has them.
        nonlocal data, pos, base
        have = len(data) - pos
        if have >= need:
            return True
        parts = [data[pos:]]
        while have < need:
            chunk = stream.read(max(_CHUNK, need - have))
            if not chunk:
                break
            parts.append(chunk)
            have += len(chunk)
        base += pos
        data = b"".join(parts)
        pos = 0
        return have >= need

    record = 1
    while True:
        start = base + pos
        if not fill(1):
            return
        fill(_MAX_PREFIX)
        size = 0
        shift = 0
        i = pos
        while True:
            if i == len(data):
                raise StreamError(record, start, "the length prefix is cut short")
            byte = data[i]
            i += 1
            size |= (byte & 0x7F) << shift
            if byte < 0x80:
                break
            shift += 7
            if shift == 7 * _MAX_PREFIX:
                raise StreamError(record, start, "the length prefix is not a varint")
        if size > MAX_RECORD_SIZE:
            raise StreamError(record, start,
                              f"a length of {size} bytes is more than a record may have")
        pos = i
        if not fill(size):
            raise StreamError(
                record, start,
                f"a length of {size} bytes runs past the end of the input")
        message = message_type()
        try:
            message.ParseFromString(data[pos:pos + size])
        except _message.DecodeError as err:
            name = message_type.DESCRIPTOR.full_name
            raise StreamError(record, start,
                              f"not a valid {name} encoding ({err})") from None
        pos += size
        record += 1
        yield message


def _varint(value):
    out = bytearray()
    while value > 0x7F:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def write_delimited(stream, message):
    """Writes one record, prefixed by its length, to a binary stream."""
    body = message.SerializeToString()
    stream.write(_varint(len(body)) + body)


def _message_class(full_name):
    # The generated modules beside this file register their types in the
    # default pool as they are imported.
    from google.protobuf import symbol_database

    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "*_pb2.py"))):
        importlib.import_module(os.path.basename(path)[:-3])
    try:
        return symbol_database.Default().GetSymbol(full_name)
    except KeyError:
        return None


def main(argv):
    from google.protobuf import text_format

    if len(argv) not in (2, 3):
        print("usage: orvex_stream.py TYPE [FILE]   (FILE defaults to standard input)",
              file=sys.stderr)
        return 2
    message_type = _message_class(argv[1])
    if message_type is None:
        print(f"orvex_stream: unknown record type '{argv[1]}'", file=sys.stderr)
        return 2
    path = argv[2] if len(argv) == 3 else "-"
    try:
        with (open(path, "rb") if path != "-" else
              os.fdopen(sys.stdin.fileno(), "rb", closefd=False)) as stream:
            for record in read_delimited(stream, message_type):
                print(text_format.MessageToString(record, as_one_line=True))
        sys.stdout.flush()
    except BrokenPipeError:
        # A reader that stopped early (| head) is no error; say nothing more.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
    except (OSError, StreamError) as err:
        print(f"orvex_stream: {path}: {err}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.exit(main(sys.argv))
