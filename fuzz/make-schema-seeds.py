#!/usr/bin/python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Regenerates the committed seeds of fuzz_schema_loader in
fuzz/corpus/fuzz_schema_loader/: for each bound of the tool's loader and of
the record forms that an input of the fuzzers' 4 KiB can reach, one input
at the bound and one just past it, and a few well-formed inputs of each
kind. The bounds are read from tools/orvex-meta/bounds.h. Run it after
changing a bound or a case and commit the result; fuzzing runs never write
here. The first byte of each seed is the fuzzer's mode
(fuzz/schema_loader_fuzzer.cc)."""

import os
import re
import shutil
import sys

PROTO, DESCRIPTOR_SET, TEXT, JSON, LIBRARY_COPY = range(5)
MAX_LEN = 4096  # scripts/fuzz.sh's -max_len


def bound(header, name):
    match = re.search(r"\b%s = (\d+);" % name, header)
    if match is None:
        sys.exit("make-schema-seeds.py: %s not found in bounds.h" % name)
    return int(match.group(1))


def varint(n):
    out = bytearray()
    while True:
        low, n = n & 0x7F, n >> 7
        if n == 0:
            out.append(low)
            return bytes(out)
        out.append(low | 0x80)


def field(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def descriptor_set(files):
    return b"".join(field(1, f) for f in files)


def file_proto(name, deps=(), messages=()):
    return (field(1, name.encode()) + b"".join(field(3, d.encode()) for d in deps)
            + b"".join(field(4, m) for m in messages))


def nested_messages(depth):
    """A DescriptorProto named M holding one named M, `depth` deep."""
    inner = field(1, b"M")
    for _ in range(depth - 1):
        inner = field(1, b"M") + field(3, inner)
    return inner


def option_value(nested):
    """A .proto whose file option holds a message with `nested` levels of
    messages inside it."""
    return ("syntax = \"proto2\";\npackage t;\n"
            "import \"google/protobuf/descriptor.proto\";\n"
            "message R { optional R r = 1; optional int32 x = 2; }\n"
            "extend google.protobuf.FileOptions { optional R deep = 50000; }\n"
            "option (deep) = " + "{ r " * nested + "{ x: 1 }" +
            " }" * nested + ";\n")


def braces(depth):
    """A .proto whose brackets nest `depth` deep, the cheapest way: one
    message, then an option's value."""
    return ("message M { option (o) = " + "{a" * (depth - 1) +
            "}" * (depth - 1) + "; }\n")


# Record nesting counts the messages inside the record: a record of
# `nested` levels holds that many messages one inside the other.
def text_nodes(nested):
    return "child { " * nested + "number: 1" + " }" * nested


def json_nodes(nested):
    return "{\"child\":" * nested + "{}" + "}" * nested


def json_values(nested):
    """google.protobuf.Value as JSON: a node's value, then lists in lists;
    each list is a ListValue and a Value, two levels."""
    lists = nested // 2
    return "{\"value\":" + "[" * lists + "1" + "]" * lists + "}"


def text_values(nested):
    lists = nested // 2
    return ("value { " + "list_value { values { " * lists + "number_value: 1" +
            " } }" * lists + " }")


def main():
    fuzz_dir = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(fuzz_dir, "..", "tools", "orvex-meta", "bounds.h")) as f:
        header = f.read()
    schema_nesting = bound(header, "kSchemaNesting")
    record_nesting = bound(header, "kRecordNesting")
    builder_nesting = 32  # the runtime's own limit for nested messages

    library_rect = open(os.path.join(fuzz_dir, "..", "proto_data", "proto",
                                     "zoom_rect.proto")).read()
    cases = {
        "proto_event": (PROTO, "syntax = \"proto3\";\npackage t;\n"
                        "import \"meta_frame.proto\";\n"
                        "message Event { camera.MetaFrame frame = 1; "
                        "map<string, Event> named = 2; }\n"),
        "proto_imports_node": (PROTO, "syntax = \"proto3\";\n"
                               "import \"node.proto\";\n"
                               "message N { fuzz.Node n = 1; }\n"),
        "proto_braces_at_bound": (PROTO, braces(schema_nesting)),
        "proto_braces_past_bound": (PROTO, braces(schema_nesting + 1)),
        "proto_option_at_bound": (PROTO, option_value(record_nesting)),
        "proto_option_past_bound": (PROTO, option_value(record_nesting + 1)),
        "proto_messages_past_builder": (
            PROTO, "message M {" * (builder_nesting + 1) +
            "}" * (builder_nesting + 1)),
        "set_event": (DESCRIPTOR_SET, descriptor_set([
            file_proto("a.proto", ["zoom_rect.proto"], [field(1, b"A")])])),
        "set_chain": (DESCRIPTOR_SET, descriptor_set(
            [file_proto("f%d" % i, ["f%d" % (i + 1)]) for i in range(20)] +
            [file_proto("f20")])),
        "set_cycle": (DESCRIPTOR_SET, descriptor_set(
            [file_proto("a", ["b"]), file_proto("b", ["a"])])),
        "set_nameless": (DESCRIPTOR_SET, descriptor_set([field(2, b"t")])),
        "set_library_copy": (DESCRIPTOR_SET, descriptor_set([
            file_proto("zoom_rect.proto", [], [field(1, b"ZoomRectT")])])),
        "set_messages_past_builder": (DESCRIPTOR_SET, descriptor_set([
            file_proto("n.proto", [], [nested_messages(builder_nesting + 1)])])),
        # The set, its file and each message are one level of the binary
        # parse each.
        "set_messages_past_binary_depth": (DESCRIPTOR_SET, descriptor_set([
            file_proto("n.proto", [], [nested_messages(record_nesting)])])),
        "text_node": (TEXT, "child { text: \"a\" } named { key: \"k\" value "
                      "{ number: -1 } } frame { zoomRect { left: 1 } } "
                      "any { [type.googleapis.com/fuzz.Node] { data: \"x\" } }"),
        "text_nodes_at_bound": (TEXT, text_nodes(record_nesting)),
        "text_nodes_past_bound": (TEXT, text_nodes(record_nesting + 1)),
        "text_values_past_bound": (TEXT, text_values(record_nesting + 1)),
        "json_node": (JSON, "{\"child\":{\"text\":\"a\"},\"named\":{\"k\":"
                      "{\"number\":\"-1\"},\"k\":{}},\"value\":{\"a\":[1,null]},"
                      "\"any\":{\"@type\":\"type.googleapis.com/fuzz.Node\","
                      "\"data\":\"eA==\"}}"),
        "json_nodes_at_bound": (JSON, json_nodes(record_nesting)),
        "json_nodes_past_bound": (JSON, json_nodes(record_nesting + 1)),
        "json_values_past_bound": (JSON, json_values(record_nesting + 1)),
        "copy_same": (LIBRARY_COPY, library_rect),
        "copy_other_field": (LIBRARY_COPY, library_rect.replace(
            "int32 left", "string left")),
        "copy_garbage": (LIBRARY_COPY, "garbage {{{\n"),
    }
    out_dir = os.path.join(fuzz_dir, "corpus", "fuzz_schema_loader")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    for name, (mode, data) in sorted(cases.items()):
        payload = bytes([mode]) + (data.encode() if isinstance(data, str) else data)
        if len(payload) > MAX_LEN:
            sys.exit("make-schema-seeds.py: %s is %d bytes, more than the "
                     "fuzzers' %d" % (name, len(payload), MAX_LEN))
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(payload)


if __name__ == "__main__":
    main()
