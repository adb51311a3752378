#!/usr/bin/env python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Exchanges generated records between this library and the pure-Python
protobuf implementation, both ways, and compares them field by field and
byte for byte (every record here has one canonical encoding). The record
types are those of the record list (ORVEX_RECORDS), given with --record;
their fields are filled and compared through their descriptors.

usage: interop.py --python-out DIR --record SCHEMA:TYPE:ALIAS... [--seed N]
                  [--count N] -- PEER [ARGS...]
"""
import argparse
import importlib
import os
import random
import struct
import subprocess
import sys

INT32_EDGES = [0, 1, -1, 127, 128, -128, 300, 2**31 - 1, -2**31, -2**31 + 1]
UINT32_EDGES = [0, 1, 127, 128, 16383, 16384, 2**31 - 1, 2**31, 2**31 + 1,
                2**32 - 1]
INT64_EDGES = INT32_EDGES + [2**32, -2**32, 2**63 - 1, -2**63]
UINT64_EDGES = UINT32_EDGES + [2**32, 2**63, 2**64 - 1]
# No NaN, which has many encodings, and no -0.0, which the library writes
# and this Python drops, as it drops every value equal to zero.
FLOAT_EDGES = [0.0, 1.5, -2.25, 1e-45, 1.1754943508222875e-38,
               3.4028234663852886e38, float("inf"), float("-inf")]
DOUBLE_EDGES = [0.0, 1.5, -2.25, 5e-324, 2.2250738585072014e-308,
                1.7976931348623157e308, float("inf"), float("-inf")]


def picker(edges, low, high):
    def pick(rng):
        if rng.random() < 0.4:
            return rng.choice(edges)
        return rng.randint(low, high)
    return pick


def pick_real(edges):
    def pick(rng):
        if rng.random() < 0.4:
            return rng.choice(edges)
        return rng.uniform(-1e6, 1e6)
    return pick


def pick_bool(rng):
    return rng.random() < 0.5


def maybe(rng, value):
    """About one field in four is left at 0, so zero fields are covered."""
    return type(value)() if rng.random() < 0.25 else value


def field_picker(field):
    """How to pick a value of a field, or None for kinds this test does not
    carry (interop_peer.cc refuses the same ones)."""
    from google.protobuf.descriptor import FieldDescriptor as F
    if field.label == F.LABEL_REPEATED:
        return None
    kind = field.cpp_type
    if kind == F.CPPTYPE_INT32:
        return picker(INT32_EDGES, -2**31, 2**31 - 1)
    if kind == F.CPPTYPE_UINT32:
        return picker(UINT32_EDGES, 0, 2**32 - 1)
    if kind == F.CPPTYPE_INT64:
        return picker(INT64_EDGES, -2**63, 2**63 - 1)
    if kind == F.CPPTYPE_UINT64:
        return picker(UINT64_EDGES, 0, 2**64 - 1)
    if kind == F.CPPTYPE_FLOAT:
        return pick_real(FLOAT_EDGES)
    if kind == F.CPPTYPE_DOUBLE:
        return pick_real(DOUBLE_EDGES)
    if kind == F.CPPTYPE_BOOL:
        return pick_bool
    if kind == F.CPPTYPE_ENUM:
        numbers = [v.number for v in field.enum_type.values]
        return lambda rng: rng.choice(numbers)
    return None


def by_number(descriptor):
    return sorted(descriptor.fields, key=lambda f: f.number)


def check_supported(descriptor):
    from google.protobuf.descriptor import FieldDescriptor as F
    for field in by_number(descriptor):
        if field.cpp_type == F.CPPTYPE_MESSAGE and \
                field.label != F.LABEL_REPEATED:
            check_supported(field.message_type)
        elif field_picker(field) is None:
            sys.exit(f"interop: {field.full_name} is a kind of field this "
                     "test does not carry; extend interop.py and "
                     "interop_peer.cc")


def fill(msg, rng, shape):
    """Every field picked at random; a message field in turn (by shape)
    left unset, set and empty (0A 00 for a frame's rectangle), or filled."""
    from google.protobuf.descriptor import FieldDescriptor as F
    for field in by_number(msg.DESCRIPTOR):
        if field.cpp_type == F.CPPTYPE_MESSAGE:
            if shape % 3 == 1:
                getattr(msg, field.name).SetInParent()
            elif shape % 3 == 2:
                # A type that holds itself ends: shape // 3 reaches 0.
                fill(getattr(msg, field.name), rng, shape // 3)
        else:
            setattr(msg, field.name, maybe(rng, field_picker(field)(rng)))


def make_records(classes, rng, count):
    """(type, python message) pairs, count of each type."""
    records = []
    for i in range(count):
        for type_name, cls in classes.items():
            msg = cls()
            fill(msg, rng, i)
            records.append((type_name, msg))
    return records


def fields_text(msg):
    """The fields as interop_peer.cc reads and prints them: floating point
    values as the hex of their big-endian bits, so that no decimal form
    stands between the two."""
    from google.protobuf.descriptor import FieldDescriptor as F
    parts = []
    for field in by_number(msg.DESCRIPTOR):
        value = getattr(msg, field.name)
        if field.cpp_type == F.CPPTYPE_MESSAGE:
            parts.append("{ " + fields_text(value) + " }"
                         if msg.HasField(field.name) else "-")
        elif field.cpp_type == F.CPPTYPE_BOOL:
            parts.append("1" if value else "0")
        elif field.cpp_type == F.CPPTYPE_FLOAT:
            parts.append(struct.pack(">f", value).hex())
        elif field.cpp_type == F.CPPTYPE_DOUBLE:
            parts.append(struct.pack(">d", value).hex())
        else:
            parts.append(str(value))
    return " ".join(parts)


def record_classes(entries):
    """The generated Python class of each --record entry, by full type name,
    in the list's order."""
    classes = {}
    for entry in entries:
        schema, type_name, _alias = entry.split(":")
        module = importlib.import_module(os.path.splitext(schema)[0] + "_pb2")
        package = module.DESCRIPTOR.package
        prefix = package + "." if package else ""
        if not type_name.startswith(prefix):
            sys.exit(f"interop: {type_name} is not in {schema}'s package")
        cls = module
        for part in type_name[len(prefix):].split("."):
            cls = getattr(cls, part)
        check_supported(cls.DESCRIPTOR)
        classes[type_name] = cls
    return classes


def hex_or_dash(data):
    return data.hex() if data else "-"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python-out", required=True)
    parser.add_argument("--record", action="append", required=True)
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
    classes = record_classes(args.record)
    rng = random.Random(args.seed)
    records = make_records(classes, rng, args.count)

    # Unknown fields: Python keeps them and writes them after the known
    # ones, so the peer must give back exactly the same bytes. Fields 15
    # and 20 (a length-delimited value) must be unknown to every type.
    unknown_tail = bytes.fromhex("7801") + bytes.fromhex("a20103616263")
    for type_name, cls in classes.items():
        taken = {f.number for f in cls.DESCRIPTOR.fields} & {15, 20}
        if taken:
            sys.exit(f"interop: {type_name} has field {min(taken)}, which the "
                     "unknown-field records use; pick other numbers here")
    with_unknown = []
    for kind, msg in records[: len(classes) * 20]:
        clone = classes[kind]()
        clone.ParseFromString(msg.SerializeToString() + unknown_tail)
        with_unknown.append((kind, clone))

    requests = []
    expected = []
    for kind, msg in records:
        data = msg.SerializeToString()
        requests.append(f"decode {kind} {hex_or_dash(data)}")
        expected.append(("decode", kind, msg, data))
        requests.append(f"encode {kind} {fields_text(msg)}")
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
            if " ".join(parts[1:-1]) != fields_text(msg):
                fail("fields differ after the library parsed Python's bytes")
            if parts[-1] != hex_or_dash(data):
                fail("the library's re-encoding differs from Python's")
        else:
            if answer != hex_or_dash(data):
                fail("the library's encoding differs from Python's")
                continue
            back = classes[kind]()
            back.ParseFromString(bytes.fromhex(answer) if answer != "-" else b"")
            if back != msg or fields_text(back) != fields_text(msg):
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
