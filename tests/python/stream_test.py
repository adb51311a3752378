# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Debian's python3-protobuf against the library, through the SDK's modules.

  /usr/bin/python3 stream_test.py --python-dir DIR --work-dir DIR
      --schemas S... --types T... -- PEER_COMMAND...

DIR is an installed share/orvex_proto/python. The peer (stream_peer.cc, run
under the emulator in a cross build) writes a stream of frames with the C++
runtime's delimited helpers, which orvex_stream reads here; orvex_stream
writes the same frames, which must be the same bytes and which the peer reads
back and checks. Exit status 77 means skipped.
"""

import argparse
import errno
import io
import os
import re
import subprocess
import sys

FRAMES = 200
SKIP = 77


def expected_frame(meta_frame_pb2, i):
    """The frame stream_peer.cc's ExpectedFrame(i) builds."""
    frame = meta_frame_pb2.MetaFrame()
    if i % 5 == 0:
        return frame
    if i % 5 == 1:
        frame.zoomRect.SetInParent()
        return frame
    frame.zoomRect.left = i
    frame.zoomRect.top = -i
    frame.zoomRect.width = 3840
    frame.zoomRect.height = 2160
    frame.mountPosition = i % 3 - 1
    frame.imageFormat = 35
    frame.rawWidth = 0xFFFFFFFF - i
    frame.rawHeight = 3000
    frame.rawStride = 7 * i
    frame.metaSize = -(1 << 31) + i
    frame.isoSpeed = 100 * i
    frame.expoTime = 33333
    if i % 7 == 6:
        # Unknown field 15, length-delimited: key 0x7a, length, payload.
        payload = bytes([ord("a") + i % 26]) * (200 + i)
        frame.MergeFromString(b"\x7a" + varint(len(payload)) + payload)
    return frame


def varint(value):
    out = bytearray()
    while value > 0x7F:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


GOOD_FRAME = b"\x02\x40\x64"  # isoSpeed: 100


class Trickle:
    """A stream without a file or a size, as a pipe is: each read gives at
    most 4 KiB of what is asked, and remembers how much that was; after
    `fail_after` bytes a read fails with EIO."""

    def __init__(self, data, fail_after=None):
        self.data = data
        self.at = 0
        self.asked = []
        self.fail_after = fail_after

    def read(self, size=-1):
        self.asked.append(size)
        if self.fail_after is not None and self.at >= self.fail_after:
            raise OSError(errno.EIO, os.strerror(errno.EIO))
        size = min(size, 4096)
        chunk = self.data[self.at:self.at + size]
        self.at += len(chunk)
        return chunk


def header_bounds(path):
    """The constants of the tool's bounds header by name, evaluated."""
    with open(path) as f:
        text = f.read()
    values = {}
    for name, expression in re.findall(
            r"inline constexpr \w+ (k\w+) = ([^;]+);", text):
        expression = re.sub(r"\w+\{(\w+)\}", r"(\1)", expression).replace("'", "")
        if not re.fullmatch(r"[0-9a-fA-FxX()<>+*\- ]+", expression):
            raise ValueError(f"{path}: cannot evaluate {name} = {expression}")
        values[name] = eval(expression)  # digits and operators only
    return values


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--schemas", nargs="+", required=True)
    parser.add_argument("--types", nargs="+", required=True)
    parser.add_argument("--bounds-header", required=True)
    parser.add_argument("peer", nargs="+")
    args = parser.parse_args()

    try:
        import google.protobuf
    except ImportError as err:
        print(f"skipped: {sys.executable} has no python3-protobuf ({err}); "
              "run scripts/deps.sh host")
        return SKIP
    sys.path.insert(0, args.python_dir)
    import orvex_stream
    from google.protobuf import symbol_database

    failures = []

    def check(ok, what):
        print(("ok      " if ok else "FAILED  ") + what)
        if not ok:
            failures.append(what)

    print(f"python3-protobuf {google.protobuf.__version__} "
          f"from {os.path.dirname(google.protobuf.__file__)}")

    # One module per schema of the library, and every record type in them.
    for schema in args.schemas:
        module = os.path.splitext(schema)[0] + "_pb2"
        try:
            __import__(module)
            check(True, f"import {module}")
        except ImportError as err:
            check(False, f"import {module}: {err}")
    for type_name in args.types:
        try:
            symbol_database.Default().GetSymbol(type_name)
            check(True, f"type {type_name} found")
        except KeyError:
            check(False, f"type {type_name} found")
    import meta_frame_pb2

    os.makedirs(args.work_dir, exist_ok=True)
    from_library = os.path.join(args.work_dir, "from_library.bin")
    from_python = os.path.join(args.work_dir, "from_python.bin")
    expected = [expected_frame(meta_frame_pb2, i) for i in range(FRAMES)]

    subprocess.run(args.peer + ["write", from_library, str(FRAMES)], check=True)
    with open(from_library, "rb") as stream:
        frames = list(orvex_stream.read_delimited(stream, meta_frame_pb2.MetaFrame))
    check(len(frames) == FRAMES,
          f"read {len(frames)} frames of the {FRAMES} the library wrote")
    wrong = [i for i, (got, want) in enumerate(zip(frames, expected))
             if got != want or got.SerializeToString() != want.SerializeToString()]
    check(not wrong, f"every frame read holds what the library wrote "
                     f"(first wrong: {wrong[:1]})")
    check(frames[1].HasField("zoomRect") and not frames[0].HasField("zoomRect"),
          "an all-zero rectangle is present, a missing one absent")

    with open(from_python, "wb") as stream:
        for frame in expected:
            orvex_stream.write_delimited(stream, frame)
    with open(from_library, "rb") as a, open(from_python, "rb") as b:
        check(a.read() == b.read(), "orvex_stream writes the library's bytes")
    peer = subprocess.run(args.peer + ["check", from_python, str(FRAMES)])
    check(peer.returncode == 0, "the library reads back the stream Python wrote")

    # Faults: each stops at the right record (counted from 1, as orvex-meta
    # counts them) with the reason in the tool's words (program_test.py holds
    # the tool to the same ones).
    fault = orvex_stream.fault_message
    with open(from_library, "rb") as stream:
        whole = stream.read()
    first_long = next(i for i in range(FRAMES) if i % 7 == 6 and i % 5 > 1)
    long_start = sum(len(f.SerializeToString()) + len(varint(f.ByteSize()))
                     for f in expected[:first_long])
    cases = [
        ("empty input", b"", None),
        ("cut inside a two-byte length prefix", whole[:long_start + 1],
         (first_long + 1, long_start, fault("prefix_cut"))),
        ("cut inside the last record", whole[:-1],
         (FRAMES, len(whole) - 1 - len(expected[-1].SerializeToString()),
          fault("past_the_end", length=expected[-1].ByteSize(),
                left=expected[-1].ByteSize() - 1))),
        ("a length of 2^31", varint(1 << 31) + b"\x08\x01",
         (1, 0, fault("length_over_limit", length=1 << 31,
                         limit=(1 << 31) - 1))),
        ("a prefix of eleven bytes", b"\xff" * 11,
         (1, 0, fault("prefix_too_long"))),
        ("a record that does not parse", b"\x02\x08\x80",
         (1, 0, fault("invalid_record", size=3))),
    ]
    for name, data, fault in cases:
        path = os.path.join(args.work_dir, "fault.bin")
        with open(path, "wb") as stream:
            stream.write(data)
        got = None
        with open(path, "rb") as stream:
            try:
                for _ in orvex_stream.read_delimited(stream, meta_frame_pb2.MetaFrame):
                    pass
            except orvex_stream.StreamError as err:
                got = err
        if fault is None:
            check(got is None, f"{name}: no records, no error")
        else:
            record, offset, reason = fault
            check(got is not None and got.record == record and got.offset == offset
                  and got.reason == reason,
                  f"{name}: error at record {record}, byte {offset}: "
                  f"{got if got else 'no error'}")

    # The bounds of one record are the tool's, from its one header.
    bounds = header_bounds(args.bounds_header)
    check((orvex_stream.MAX_RECORD_SIZE, orvex_stream.MAX_UNSIZED_RECORD_SIZE)
          == (bounds["kSizedRecordBytes"], bounds["kUnsizedRecordBytes"]),
          f"the record bounds are those of {os.path.basename(args.bounds_header)}")

    # Streams that are not files. Whether the input's size is known decides
    # the bound; reads ask for little however much a prefix claims.
    unsized = orvex_stream.MAX_UNSIZED_RECORD_SIZE
    words = orvex_stream.fault_message
    body = b"\x08\x01" * 50000
    cases = [
        ("a pipe-like stream, a false length prefix", Trickle(varint(unsized) + body),
         (1, 0, words("past_the_end", length=unsized, left=len(body)))),
        ("a pipe-like stream, a length past its bound",
         Trickle(varint(unsized + 1) + body),
         (1, 0, words("length_over_limit", length=unsized + 1, limit=unsized))),
        ("a seekable stream, whose size is known, the same length",
         io.BytesIO(varint(unsized + 1) + body),
         (1, 0, words("past_the_end", length=unsized + 1, left=len(body)))),
    ]
    for name, stream, (record, offset, reason) in cases:
        try:
            list(orvex_stream.read_delimited(stream, meta_frame_pb2.MetaFrame))
            got = None
        except orvex_stream.StreamError as err:
            got = err
        check(got is not None and (got.record, got.offset, got.reason)
              == (record, offset, reason), f"{name}: {got if got else 'no error'}")
        if isinstance(stream, Trickle):
            check(max(stream.asked) <= 1 << 20,
                  f"{name}: reads of at most 1 MiB (largest {max(stream.asked)})")
    broken = Trickle(GOOD_FRAME * 3, fail_after=len(GOOD_FRAME) + 1)
    try:
        count = sum(1 for _ in orvex_stream.read_delimited(broken,
                                                             meta_frame_pb2.MetaFrame))
        check(False, f"a failing read raises OSError, not {count} records")
    except OSError as err:
        check(err.errno == errno.EIO, f"a failing read raises its OSError: {err}")

    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
