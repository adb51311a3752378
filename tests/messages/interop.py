#!/usr/bin/env python3

# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Exchanges generated records between this library and the pure-Python
protobuf implementation, both ways, and compares them field by field and
byte for byte (every record here has one canonical encoding).

usage: interop.py --python-out DIR [--seed N] [--count N] -- PEER [ARGS...]
"""
import argparse
import os
import random
import subprocess
import sys

INT32_EDGES = [0, 1, -1, 127, 128, -128, 300, 2**31 - 1, -2**31, -2**31 + 1]
UINT32_EDGES = [0, 1, 127, 128, 16383, 16384, 2**31 - 1, 2**31, 2**31 + 1,
                2**32 - 1]


def pick_int32(rng):
    if rng.random() < 0.4:
        return rng.choice(INT32_EDGES)
    return rng.randint(-2**31, 2**31 - 1)


def pick_uint32(rng):
    if rng.random() < 0.4:
        return rng.choice(UINT32_EDGES)
    return rng.randint(0, 2**32 - 1)


def maybe(rng, value):
    """About one field in four is left at 0, so zero fields are covered."""
    return 0 if rng.random() < 0.25 else value


RECT_FIELDS = ["left", "top", "width", "height"]
SESSION_FIELDS = ["cameraId", "yuvWidth", "yuvHeight", "yuvStride"]
FRAME_SCALARS = ["mountPosition", "imageFormat", "rawWidth", "rawHeight",
                 "rawStride", "metaSize", "isoSpeed", "expoTime"]
UNSIGNED = {"yuvWidth", "yuvHeight", "yuvStride", "rawWidth", "rawHeight",
            "rawStride"}


def fill(msg, names, rng):
    for name in names:
        pick = pick_uint32 if name in UNSIGNED else pick_int32
        setattr(msg, name, maybe(rng, pick(rng)))


def make_records(pb, rng, count):
    """(type, python message) pairs; frames without, with an empty and
    with a filled rectangle."""
    records = []
    for i in range(count):
        rect = pb.zoom_rect.ZoomRectT()
        fill(rect, RECT_FIELDS, rng)
        records.append(("rect", rect))
        session = pb.meta_session.MetaSession()
        fill(session, SESSION_FIELDS, rng)
        records.append(("session", session))
        frame = pb.meta_frame.MetaFrame()
        fill(frame, FRAME_SCALARS, rng)
        shape = i % 3
        if shape == 1:
            frame.zoomRect.SetInParent()  # present and empty: 0A 00
        elif shape == 2:
            fill(frame.zoomRect, RECT_FIELDS, rng)
        records.append(("frame", frame))
    return records


def fields_text(kind, msg):
    if kind == "rect":
        return " ".join(str(getattr(msg, n)) for n in RECT_FIELDS)
    if kind == "session":
        return " ".join(str(getattr(msg, n)) for n in SESSION_FIELDS)
    rect = "-"
    if msg.HasField("zoomRect"):
        rect = ",".join(str(getattr(msg.zoomRect, n)) for n in RECT_FIELDS)
    return " ".join([rect] + [str(getattr(msg, n)) for n in FRAME_SCALARS])


def hex_or_dash(data):
    return data.hex() if data else "-"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python-out", required=True)
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("peer", nargs="+")
    args = parser.parse_args()

    if os.environ.get("PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION") != "python":
        os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"
    sys.path.insert(0, args.python_out)
    from google.protobuf.internal import api_implementation
    if api_implementation.Type() != "python":
        sys.exit("interop: the pure-Python protobuf backend is not in use "
                 f"({api_implementation.Type()})")
    import meta_frame_pb2
    import meta_session_pb2
    import zoom_rect_pb2

    class Modules:
        zoom_rect = zoom_rect_pb2
        meta_session = meta_session_pb2
        meta_frame = meta_frame_pb2

    classes = {"rect": zoom_rect_pb2.ZoomRectT,
               "session": meta_session_pb2.MetaSession,
               "frame": meta_frame_pb2.MetaFrame}
    rng = random.Random(args.seed)
    records = make_records(Modules, rng, args.count)

    # Unknown fields: Python keeps them and writes them after the known
    # ones, so the peer must give back exactly the same bytes. Field 15 is
    # unknown to every type; 20 carries a length-delimited value.
    unknown_tail = bytes.fromhex("7801") + bytes.fromhex("a20103616263")
    with_unknown = []
    for kind, msg in records[: 3 * 20]:
        clone = classes[kind]()
        clone.ParseFromString(msg.SerializeToString() + unknown_tail)
        with_unknown.append((kind, clone))

    requests = []
    expected = []
    for kind, msg in records:
        data = msg.SerializeToString()
        requests.append(f"decode {kind} {hex_or_dash(data)}")
        expected.append(("decode", kind, msg, data))
        requests.append(f"encode {kind} {fields_text(kind, msg)}")
        expected.append(("encode", kind, msg, data))
    for kind, msg in with_unknown:
        data = msg.SerializeToString()
        assert data.endswith(unknown_tail), "Python reordered unknown fields"
        requests.append(f"decode {kind} {hex_or_dash(data)}")
        expected.append(("decode", kind, msg, data))

    run = subprocess.run(args.peer, input="\n".join(requests) + "\n",
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        sys.exit(f"interop: peer exited with status {run.returncode}")
    answers = run.stdout.splitlines()
    if len(answers) != len(requests):
        sys.exit(f"interop: {len(requests)} requests, {len(answers)} answers")

    failures = []
    for request, answer, (verb, kind, msg, data) in zip(requests, answers,
                                                        expected):
        def fail(why):
            failures.append(f"{why}\n  request: {request}\n  answer:  {answer}")

        if verb == "decode":
            parts = answer.split(" ")
            if parts[0] != "ok":
                fail("the library could not parse Python's bytes")
                continue
            if " ".join(parts[1:-1]) != fields_text(kind, msg):
                fail("fields differ after the library parsed Python's bytes")
            if parts[-1] != hex_or_dash(data):
                fail("the library's re-encoding differs from Python's")
        else:
            if answer != hex_or_dash(data):
                fail("the library's encoding differs from Python's")
                continue
            back = classes[kind]()
            back.ParseFromString(bytes.fromhex(answer) if answer != "-" else b"")
            if back != msg or fields_text(kind, back) != fields_text(kind, msg):
                fail("Python parsed the library's bytes to other fields")

    kinds = {k: sum(1 for r in records if r[0] == k) for k in classes}
    print(f"interop: seed {args.seed}, records {kinds}, "
          f"{len(with_unknown)} with unknown fields, "
          f"{len(requests)} exchanges, {len(failures)} failures")
    for text in failures[:20]:
        print(text)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
