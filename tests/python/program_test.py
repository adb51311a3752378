# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
"""orvex_stream.py as a program, held to orvex-meta of the same SDK.

  /usr/bin/python3 program_test.py --python-dir DIR --work-dir DIR
      --types T... --aliases A... [-k PATTERN] -- [EMULATOR...] ORVEX_META

DIR is share/orvex_proto/python of a scratch install of the whole SDK;
ORVEX_META is that SDK's tool (run under the emulator in a cross build). Both sides get the same bad streams and must
give the words of the one list, stream_faults.tsv. Exit status 77 means
skipped.
"""

import argparse
import math
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SKIP = 77
ARGS = None
SVG = "{http://www.w3.org/2000/svg}"

try:
    import matplotlib  # noqa: F401
    HAVE_MATPLOTLIB = True
except ImportError:
    HAVE_MATPLOTLIB = False


def varint(value):
    out = bytearray()
    while value > 0x7F:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


class Sdk(unittest.TestCase):
    """A scratch folder per test, and the two programs to run in it."""

    def setUp(self):
        os.makedirs(ARGS.work_dir, exist_ok=True)
        self.dir = tempfile.mkdtemp(dir=ARGS.work_dir)
        self.addCleanup(shutil.rmtree, self.dir)
        self.script = os.path.join(ARGS.python_dir, "orvex_stream.py")

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def python(self, *args, stdin=None):
        # Run as a user would: the file itself, through its shebang.
        return subprocess.run([self.script, *args], stdin=stdin,
                              capture_output=True, cwd=self.dir)

    def tool(self, *args, stdin=None):
        return subprocess.run([*ARGS.tool, *args], stdin=stdin,
                              capture_output=True, cwd=self.dir)

    def frames(self, count):
        """Frames with an auto-exposure curve, and every tenth with unknown
        fields the tool prints in the same form."""
        frames = []
        for i in range(count):
            frame = meta_frame_pb2.MetaFrame()
            frame.isoSpeed = int(100 * 2 ** (3 * (1 - math.exp(-i / 12))))
            frame.expoTime = 33333 * 20 // (20 + i)
            frame.mountPosition = i % 3 - 1
            if i % 4:
                frame.zoomRect.width = 3840 - i
                frame.zoomRect.height = 2160
            if i % 10 == 9:
                frame.MergeFromString(b"\x7a\x03abc\x78\x07")
            frames.append(frame)
        return frames

    def stream(self, name, frames):
        path = self.path(name)
        with open(path, "wb") as out:
            for frame in frames:
                orvex_stream.write_delimited(out, frame)
        return path


# One good record, then each fault of the list, as bytes, with the fault's
# numbers, the bad record's number and the byte where it starts.
GOOD = b"\x02\x40\x64"  # isoSpeed: 100
FAULTS = [
    ("a length prefix cut by the end", GOOD + b"\x80",
     "prefix_cut", {}, 2, 3),
    ("a length prefix of eleven bytes", GOOD + b"\xff" * 11,
     "prefix_too_long", {}, 2, 3),
    ("a ten-byte prefix beyond 64 bits", GOOD + b"\xff" * 9 + b"\x02",
     "prefix_over_64_bits", {}, 2, 3),
    ("a length of 2^31", GOOD + varint(1 << 31) + GOOD,
     "length_over_limit", {"length": 1 << 31, "limit": (1 << 31) - 1}, 2, 3),
    ("a length of 2^32 + 12, which 32 bits would read as 12",
     GOOD + varint((1 << 32) + 12) + GOOD,
     "length_over_limit", {"length": (1 << 32) + 12, "limit": (1 << 31) - 1}, 2, 3),
    ("a length past the end, bytes left", GOOD + b"\x0c" + b"\x08" * 5,
     "past_the_end", {"length": 12, "left": 5}, 2, 3),
    ("a length past the end, one byte left", b"\x05\x08",
     "past_the_end", {"length": 5, "left": 1}, 1, 0),
    ("a record that is not a valid encoding", GOOD + b"\x02\x08\x80",
     "invalid_record", {"size": 3}, 2, 3),
    # What the C++ parse refuses though Python's ParseFromString stops
    # early without raising (and only warns, or returns a short count).
    ("an end-group tag that ends the record", GOOD + b"\x03\x40\x64\x0c",
     "invalid_record", {"size": 4}, 2, 3),
    ("a record that is one end-group tag", GOOD + b"\x01\x0c",
     "invalid_record", {"size": 2}, 2, 3),
    ("an end-group tag with fields after it", GOOD + b"\x05\x40\x64\x0c\x48\x01",
     "invalid_record", {"size": 6}, 2, 3),
    ("a tag 0 that ends the record", GOOD + b"\x03\x40\x64\x00",
     "invalid_record", {"size": 4}, 2, 3),
    ("a field number past 2^29 - 1", GOOD + b"\x06\x80\x80\x80\x80\x10\x01",
     "invalid_record", {"size": 7}, 2, 3),
    ("an end-group tag inside the rectangle", GOOD + b"\x03\x0a\x01\x0c",
     "invalid_record", {"size": 4}, 2, 3),
    ("a group left open", GOOD + b"\x01\x7b", "invalid_record", {"size": 2}, 2, 3),
    ("unknown groups nested 101 deep, one past the runtime's limit",
     GOOD + varint(202) + b"\x7b" * 101 + b"\x7c" * 101,
     "invalid_record", {"size": 204}, 2, 3),
]

# Records at the edges that both must take, printing the same lines.
ACCEPTED = [
    ("an unknown group", b"\x02\x7b\x7c"),
    ("unknown groups nested 100 deep", varint(200) + b"\x7b" * 100 + b"\x7c" * 100),
    ("the largest field number", b"\x06\xf8\xff\xff\xff\x0f\x01"),
    ("a known varint field sent length-delimited", b"\x03\x42\x01\x80"),
    ("a ten-byte varint", b"\x0b\x40" + b"\xff" * 9 + b"\x01"),
    ("an empty record", b"\x00"),
]


class StreamFaults(Sdk):

    def test_every_listed_fault_has_a_case(self):
        with open(os.path.join(ARGS.python_dir, "stream_faults.tsv")) as f:
            listed = {line.split("\t")[0] for line in f
                      if line.strip() and not line.startswith("#")}
        self.assertEqual(listed, {case[2] for case in FAULTS})

    def test_the_tool_and_python_give_the_list_s_words(self):
        for what, data, fault, numbers, record, offset in FAULTS:
            with self.subTest(what):
                reason = orvex_stream.fault_message(fault, **numbers)
                path = self.write("bad.bin", data)
                with open(path, "rb") as f:
                    with self.assertRaises(orvex_stream.StreamError) as raised:
                        list(orvex_stream.read_delimited(f, meta_frame_pb2.MetaFrame))
                err = raised.exception
                self.assertEqual((err.record, err.offset, err.reason),
                                 (record, offset, reason))
                written = "; 1 record written" if record == 2 else "; 0 records written"
                line = f"camera.MetaFrame: record {record} (byte {offset}): {reason}{written}\n"
                tool = self.tool("decode", "--delimited", "frame", path)
                python = self.python("frame", path)
                self.assertEqual(tool.stderr.decode(), "orvex-meta: " + line)
                self.assertEqual(python.stderr.decode(), "orvex_stream: " + line)
                self.assertEqual((tool.returncode, python.returncode), (1, 1))
                self.assertEqual(python.stdout, tool.stdout)

    def test_records_at_the_edges_print_as_the_tool_prints_them(self):
        for what, data in ACCEPTED:
            for form in ([], ["--json"]):
                with self.subTest(what, form=form or "text"):
                    path = self.write("edge.bin", GOOD + data)
                    tool = self.tool("decode", "--delimited", *form, "frame", path)
                    python = self.python(*form, "frame", path)
                    self.assertEqual(tool.returncode, 0, tool.stderr)
                    self.assertEqual(python.returncode, 0, python.stderr)
                    self.assertEqual(python.stdout.count(b"\n"), 2)
                    self.assertEqual(python.stdout, tool.stdout)

    def test_a_loaded_type_gets_the_tool_s_verdict(self):
        # What the runtime checks beyond the wire format, on types of a
        # descriptor set that the tool loads and Python builds: a required
        # field, and UTF-8 in a proto3 string.
        from google.protobuf import descriptor_pb2, descriptor_pool, message_factory
        F = descriptor_pb2.FieldDescriptorProto
        files = descriptor_pb2.FileDescriptorSet()
        needs = files.file.add(name="needs.proto", package="probe", syntax="proto2")
        needs.message_type.add(name="Needs").field.add(
            name="id", number=1, type=F.TYPE_INT32, label=F.LABEL_REQUIRED)
        text = files.file.add(name="text.proto", package="probe", syntax="proto3")
        text_type = text.message_type.add(name="Text")
        text_type.field.add(name="name", number=1, type=F.TYPE_STRING,
                            label=F.LABEL_OPTIONAL)
        text_type.field.add(name="inner", number=2, type=F.TYPE_MESSAGE,
                            type_name=".probe.Text", label=F.LABEL_OPTIONAL)
        schema = self.write("probe.desc", files.SerializeToString())
        pool = descriptor_pool.DescriptorPool()
        for file in files.file:
            pool.Add(file)
        factory = message_factory.MessageFactory(pool)
        cases = [
            # type, the stream, taken, the string field named when refused
            ("probe.Needs", b"\x00", False, None),
            ("probe.Needs", b"\x02\x08\x01", True, None),
            ("probe.Text", b"\x04\x0a\x02\xff\xfe", False, "probe.Text.name"),
            ("probe.Text", b"\x0a\x0a\x02ok\x12\x04\x0a\x02\xc3\x28", False,
             "probe.Text.name"),
            ("probe.Text", b"\x08\x0a\x02ok\x12\x02\x0a\x00", True, None),
        ]
        for type_name, data, taken, field in cases:
            with self.subTest(type_name, data=data):
                path = self.write("r.bin", data)
                tool = self.tool("decode", "--delimited", "--descriptor-set", schema,
                                 type_name, path)
                self.assertEqual(tool.returncode, 0 if taken else 1, tool.stderr)
                cls = factory.GetPrototype(pool.FindMessageTypeByName(type_name))
                with open(path, "rb") as f:
                    records = orvex_stream.read_delimited(f, cls)
                    if taken:
                        self.assertEqual(len(list(records)), 1)
                        continue
                    with self.assertRaises(orvex_stream.StreamError) as raised:
                        list(records)
                reason = raised.exception.reason
                if field is None:
                    self.assertEqual(reason, orvex_stream.fault_message(
                        "invalid_record", size=len(data)))
                else:
                    self.assertTrue(reason.endswith(
                        f": string field {field} is not valid UTF-8"), reason)
                # The tool's line, which names the field where the tool's
                # build takes that name from the runtime's log.
                line = tool.stderr.decode()
                self.assertTrue(
                    line == f"orvex-meta: {type_name}: {raised.exception}; 0 records written\n"
                    or field is not None and line.startswith(
                        f"orvex-meta: {type_name}: record 1 (byte 0): "
                        + orvex_stream.fault_message("invalid_record", size=len(data))), line)

    def test_the_list_s_placeholders_fill_in(self):
        # The words the issue was about, and both plural forms.
        self.assertEqual(orvex_stream.fault_message("prefix_over_64_bits"),
                         "malformed length prefix (more than 64 bits)")
        self.assertTrue(orvex_stream.fault_message(
            "past_the_end", length=7, left=1).endswith("(1 byte left)"))
        self.assertTrue(orvex_stream.fault_message(
            "past_the_end", length=7, left=0).endswith("(0 bytes left)"))


class Program(Sdk):

    def test_it_runs_by_its_shebang_and_as_a_module(self):
        mode = os.stat(self.script).st_mode
        self.assertTrue(mode & stat.S_IXUSR and mode & stat.S_IXOTH,
                        f"installed mode {oct(mode)}")
        with open(self.script, "rb") as f:
            self.assertEqual(f.readline(), b"#!/usr/bin/python3\n")
        path = self.stream("s.bin", self.frames(3))
        direct = self.python("frame", path)
        module = subprocess.run(
            [sys.executable, "-m", "orvex_stream", "frame", path],
            capture_output=True, cwd=ARGS.python_dir)
        self.assertEqual(direct.returncode, 0, direct.stderr)
        self.assertEqual(module.returncode, 0, module.stderr)
        self.assertEqual(direct.stdout.count(b"\n"), 3)
        self.assertEqual(module.stdout, direct.stdout)

    def test_aliases_and_full_names_of_the_record_list(self):
        self.assertEqual(len(ARGS.aliases), len(ARGS.types))
        for alias, full_name in zip(ARGS.aliases, ARGS.types):
            with self.subTest(alias):
                by_alias = orvex_stream.message_class(alias)
                self.assertIsNotNone(by_alias)
                self.assertEqual(by_alias.DESCRIPTOR.full_name, full_name)
                self.assertIs(orvex_stream.message_class(full_name), by_alias)
                empty = self.write("empty.bin", b"\x00")
                run = self.python(alias, empty)
                self.assertEqual((run.returncode, run.stdout), (0, b"\n"), run.stderr)
        unknown = self.python("MetaFrame", os.devnull)
        self.assertEqual(unknown.returncode, 2)
        self.assertIn(b"unknown type 'MetaFrame'", unknown.stderr)

    def test_a_reader_that_stops_early_ends_both_quietly_by_sigpipe(self):
        import signal
        frames = [meta_frame_pb2.MetaFrame(isoSpeed=i) for i in range(20000)]
        path = self.stream("big.bin", frames)
        for name, command in (("tool", [*ARGS.tool, "decode", "--delimited"]),
                              ("python", [self.script, "decode"])):
            with self.subTest(name):
                run = subprocess.Popen([*command, "frame", path],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(run.stdout.readline(), b"\n")
                run.stdout.close()
                _, err = run.communicate()
                self.assertEqual((run.returncode, err), (-signal.SIGPIPE, b""))

    def test_text_and_json_lines_are_the_tool_s(self):
        path = self.stream("s.bin", self.frames(40))
        for form in ([], ["--json"]):
            with self.subTest(form=form or "text"):
                tool = self.tool("decode", "--delimited", *form, "frame", path)
                python = self.python("decode", *form, "frame", path)
                self.assertEqual(python.returncode, 0, python.stderr)
                self.assertEqual(python.stdout.count(b"\n"), 40)
                self.assertEqual(python.stdout, tool.stdout)
        # Each JSON line stands alone.
        import json
        with open(path, "rb") as stdin:
            python = self.python("--json", "frame", "-", stdin=stdin)
        lines = [json.loads(line) for line in python.stdout.splitlines()]
        self.assertEqual([line.get("isoSpeed", 0) for line in lines],
                         [f.isoSpeed for f in self.frames(40)])


class Io(Sdk):
    """What the streams themselves do: the same line as the tool's for a
    failing read or write, and no traceback however the run ends."""

    def run_both(self, args, stdout=None, close=(), file_size=None, piped=None):
        """The tool and Python on the same arguments; `stdout` names a file
        made anew for each, `close` the descriptors they start without, and
        `file_size` the largest file they may write (SIGXFSZ ignored, so a
        write past it fails with EFBIG), `piped` the bytes of a pipe on
        standard input."""
        import resource
        import signal

        def setup():
            for fd in close:
                os.close(fd)
            if file_size is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
        runs = []
        for command in ([*ARGS.tool, "decode", "--delimited"], [self.script]):
            out = open(stdout, "wb") if stdout else subprocess.DEVNULL
            try:
                runs.append(subprocess.run([*command, *args], stdout=out,
                                           stderr=subprocess.PIPE, cwd=self.dir,
                                           preexec_fn=setup, input=piped))
            finally:
                if stdout:
                    out.close()
        return runs

    def test_read_and_write_errors_are_the_tool_s_lines(self):
        path = self.stream("s.bin", self.frames(3))
        many = self.stream("many.bin", self.frames(20000))
        os.mkdir(self.path("folder"))
        cases = [
            ("standard output is full", ["frame", path], {"stdout": "/dev/full"}, 0),
            # Some 64 KiB blocks get out before the write fails: the count
            # is of the whole records in them.
            ("a write that fails half-way", ["frame", many],
             {"stdout": self.path("out.txt"), "file_size": 200000}, None),
            ("standard output is closed", ["frame", path], {"close": [1]}, 0),
            ("standard input is closed", ["frame", "-"], {"close": [0]}, 0),
            ("the input is a folder", ["frame", "folder"], {}, 0),
            # From a pipe the length is taken as the bytes come: the record
            # is cut where they stop.
            ("a pipe that ends inside a claimed record", ["frame"],
             {"piped": GOOD + varint(1 << 20) + b"\x08" * 1000}, 1),
        ]
        for what, args, streams, written in cases:
            with self.subTest(what):
                tool, python = self.run_both(args, **streams)
                self.assertEqual(tool.returncode, 1, tool.stderr)
                self.assertTrue(tool.stderr.startswith(b"orvex-meta: "), tool.stderr)
                self.assertEqual(python.stderr.decode(),
                                 tool.stderr.decode().replace("orvex-meta: ",
                                                              "orvex_stream: ", 1))
                self.assertEqual(python.returncode, 1)
                count = int(re.search(rb"; (\d+) records? written\n$", python.stderr)[1])
                if written is None:
                    self.assertGreater(count, 0)
                else:
                    self.assertEqual(count, written)

    def test_a_reader_that_leaves_while_sigpipe_is_blocked_ends_both_quietly(self):
        # 10^5 records overflow the 64 KiB blocks many times; a pipe whose
        # reader takes some blocks and then leaves, while SIGPIPE is
        # blocked, makes the write fail there. Both stay quiet about a
        # reader that went away, and both stop.
        frames = [meta_frame_pb2.MetaFrame(isoSpeed=i + 1) for i in range(100000)]
        path = self.stream("big.bin", frames)
        for command in ([*ARGS.tool, "decode", "--delimited"], [self.script]):
            with self.subTest(command[0]):
                import signal
                run = subprocess.Popen(
                    [*command, "frame", path], stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, restore_signals=False,
                    preexec_fn=lambda: signal.pthread_sigmask(
                        signal.SIG_BLOCK, [signal.SIGPIPE]))
                run.stdout.read(200000)
                run.stdout.close()
                err = run.stderr.read()
                self.assertEqual((run.wait(), err), (1, b""))

    def test_endless_input_costs_only_what_arrived(self):
        # Under an address-space limit that a reader allocating what a
        # length prefix claims would pass: from a pipe, a record costs what
        # arrived, up to the bound for input of unknown size.
        import resource
        probe = subprocess.run(
            [sys.executable, "-c",
             "import sys; sys.path.insert(0, sys.argv[1]); import orvex_stream, "
             "meta_frame_pb2, google.protobuf.text_format, json; "
             "print(open('/proc/self/status').read())", ARGS.python_dir],
            capture_output=True, check=True)
        peak = int(re.search(rb"VmPeak:\s+(\d+) kB", probe.stdout).group(1)) << 10
        bound = orvex_stream.MAX_UNSIZED_RECORD_SIZE
        whole = varint(bound) + bytes(bound + (2 << 20))
        cases = [
            # what, input, address space beyond the probe's, the line's end
            ("a false length prefix", varint(bound) + b"\x08" * 1000, 24 << 20,
             orvex_stream.fault_message("past_the_end", length=bound, left=1000)),
            ("a length past the bound, more bytes following",
             varint(bound + 1) + b"\x08" * 100000, 24 << 20,
             orvex_stream.fault_message("length_over_limit", length=bound + 1,
                                        limit=bound)),
            # A record of the bound, all of it zeros (tag 0): held once.
            ("a record of the bound, then more", whole, bound + (40 << 20),
             orvex_stream.fault_message("invalid_record", size=len(varint(bound)) + bound)),
        ]
        for what, data, room, reason in cases:
            with self.subTest(what):
                limit = peak + room
                run = subprocess.Popen(
                    [self.script, "frame"], stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS,
                                                          (limit, limit)))
                out, err = run.communicate(data, timeout=120)
                self.assertEqual(
                    err.decode(), "orvex_stream: camera.MetaFrame: record 1 (byte 0): "
                    f"{reason}; 0 records written\n")
                self.assertEqual((run.returncode, out), (1, b""))
        # /dev/zero is endless empty records: lines as they come, until the
        # reader stops.
        run = subprocess.Popen(f"'{self.script}' frame /dev/zero | head -c 100000 | wc -c",
                               shell=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=lambda: resource.setrlimit(
                                   resource.RLIMIT_AS, (peak + (24 << 20),) * 2))
        out, err = run.communicate(timeout=60)
        self.assertEqual((out.strip(), err), (b"100000", b""))

    def test_error_lines_escape_control_characters(self):
        # A name can carry terminal escapes; the line shows them as text.
        for args, shown in ((["frame", "a\x1b[31mb\nc"], "cannot open a\\033[31mb\\nc: "),
                            (["--js\x9bn", "frame"], "unrecognized option '--js\\302\\233n'"),
                            (["frame", os.fsdecode(b"x\xffy")], "cannot open x\\377y: ")):
            with self.subTest(shown):
                run = self.python(*args)
                self.assertIn(shown.encode(), run.stderr)
                self.assertFalse(re.search(rb"[\x00-\x09\x0b-\x1f\x7f-\x9f]", run.stderr),
                                 run.stderr)
                self.assertFalse(re.search(rb"\xc2[\x80-\x9f]", run.stderr), run.stderr)

    def test_ctrl_c_ends_it_by_the_signal_without_a_traceback(self):
        # The input is a FIFO: once its writer's open returns, the program
        # has opened it and waits for records, with its signals set up.
        import signal
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        run = subprocess.Popen(
            [self.script, "frame", fifo], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        with open(fifo, "wb") as writer:
            writer.write(GOOD)
            writer.flush()
            run.send_signal(signal.SIGINT)
            _, err = run.communicate(timeout=60)
        self.assertEqual((run.returncode, err), (-signal.SIGINT, b""))


class Arguments(Sdk):

    def test_a_misspelling_is_named_with_the_nearest_spelling(self):
        path = self.stream("s.bin", self.frames(2))
        plot = ["plot", "frame", path, "--fields", "isoSpeed"]
        cases = [
            (["--jsn", "frame", path], "unrecognized option '--jsn'; did you mean '--json'?"),
            (["decode", "frame", path, "--jsno"],
             "unrecognized option '--jsno'; did you mean '--json'?"),
            ([*plot, "--ouptut", "p.svg"],
             "unrecognized option '--ouptut'; did you mean '--output'?"),
            # Not hidden behind the option it was meant to be.
            (["plot", "frame", path, "--feilds", "isoSpeed", "-o", "p.svg"],
             "unrecognized option '--feilds'; did you mean '--fields'?"),
            ([*plot, "-o", "p.svg", "--formta=svg"],
             "unrecognized option '--formta=svg'; did you mean '--format'?"),
            (["--json", "frame", path, "more"], "unrecognized argument 'more'"),
            (["fram", path], "unknown type 'fram'"),
            (["fram", path], "did you mean 'frame'?"),
            (["plto", "frame", path], "did you mean the command 'plot'?"),
        ]
        for args, words in cases:
            with self.subTest(args[:2]):
                run = self.python(*args)
                self.assertEqual(run.returncode, 2, run.stderr)
                # One line, after argparse's usage lines where it has them.
                *usage, line = run.stderr.splitlines()
                self.assertIn(words.encode(), line)
                self.assertTrue(all(u.startswith((b"usage: ", b" ")) for u in usage),
                                run.stderr)
                self.assertEqual(run.stdout, b"")
                self.assertFalse(os.path.exists(self.path("p.svg")))

    def test_decode_is_the_default_command(self):
        path = self.stream("s.bin", self.frames(3))
        want = self.python("decode", "--json", "frame", path)
        self.assertEqual(want.returncode, 0, want.stderr)
        for args in (["--json", "frame", path], ["frame", "--json", path],
                     ["--js", "frame", path]):
            with self.subTest(args):
                run = self.python(*args)
                self.assertEqual((run.returncode, run.stdout), (0, want.stdout), run.stderr)


class WriteFile(Sdk):
    # The signal arrives while the temporary file exists, where its data is
    # synced: deterministic, without timing.
    SIGNALLED = """
import os, signal, sys
sys.path.insert(0, sys.argv[1])
import orvex_stream
signum = int(sys.argv[2])
if sys.argv[3] == "ignored":
    signal.signal(signum, signal.SIG_IGN)
real_fsync = os.fsync
def fsync(fd):
    os.kill(os.getpid(), signum)
    real_fsync(fd)
os.fsync = fsync
orvex_stream.write_file(sys.argv[4], b"new")
"""

    def test_a_signal_mid_write_removes_the_temporary_file(self):
        import signal
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for disposition in ("default", "ignored"):
                with self.subTest(signal=signum.name, disposition=disposition):
                    target = self.write("out.svg", b"old")
                    run = subprocess.run(
                        [sys.executable, "-c", self.SIGNALLED, ARGS.python_dir,
                         str(int(signum)), disposition, target],
                        capture_output=True)
                    if disposition == "ignored":
                        self.assertEqual(run.returncode, 0, run.stderr)
                        self.assertEqual(self.read("out.svg"), b"new")
                    else:
                        self.assertEqual(run.returncode, -signum, run.stderr)
                        self.assertEqual(self.read("out.svg"), b"old")
                    self.assertEqual(os.listdir(self.dir), ["out.svg"])


def svg_curve(root, field):
    """The vertices of the path in the SVG group that holds `field`'s line."""
    group = root.find(f".//{SVG}g[@id='curve-{field}']")
    assert group is not None, f"no curve for {field}"
    path = group.find(f"{SVG}path")
    numbers = [float(n) for n in re.findall(r"-?[\d.]+(?:e-?\d+)?", path.get("d"))]
    return list(zip(numbers[0::2], numbers[1::2]))


@unittest.skipUnless(HAVE_MATPLOTLIB, "no python3-matplotlib; run scripts/deps.sh host")
class Plot(Sdk):
    FIELDS = ["isoSpeed", "expoTime", "zoomRect.width"]

    def test_each_panel_holds_its_field_against_the_record_number(self):
        frames = self.frames(30)
        figure = orvex_stream.plot_figure(iter(frames), self.FIELDS)
        axes = figure.get_axes()
        self.assertEqual(len(axes), len(self.FIELDS))
        for ax, field in zip(axes, self.FIELDS):
            with self.subTest(field):
                (line,) = ax.get_lines()
                x, y = line.get_data()
                self.assertEqual(list(x), list(range(1, 31)))
                want = [orvex_stream.field_value(f, field) for f in frames]
                self.assertEqual([v for v in y if not math.isnan(v)],
                                 [v for v in want if not math.isnan(v)])
                self.assertEqual(ax.get_ylabel(), field)
                self.assertTrue(axes[0].get_shared_x_axes().joined(axes[0], ax))
        # Values are those of the stream; a frame without a rectangle is a gap.
        _, iso = axes[0].get_lines()[0].get_data()
        _, width = axes[2].get_lines()[0].get_data()
        self.assertEqual(list(iso), [float(f.isoSpeed) for f in frames])
        self.assertEqual([math.isnan(v) for v in width],
                         [not f.HasField("zoomRect") for f in frames])
        self.assertEqual(axes[-1].get_xlabel(), "record")

    def test_the_svg_draws_both_curves_from_the_stream(self):
        frames = self.frames(50)
        path = self.stream("s.bin", frames)
        run = self.python("plot", "frame", path, "--fields", "isoSpeed,expoTime",
                          "-o", "p.svg")
        self.assertEqual(run.returncode, 0, run.stderr)
        root = ET.fromstring(self.read("p.svg"))
        texts = {"".join(t.itertext()) for t in root.iter(f"{SVG}text")}
        self.assertTrue({"isoSpeed", "expoTime", "record"} <= texts, texts)
        for field in ("isoSpeed", "expoTime"):
            with self.subTest(field):
                points = svg_curve(root, field)
                values = [getattr(f, field) for f in frames]
                self.assertEqual(len(points), len(values))
                # Drawn x and y are each an affine map of record and value.
                (x0, y0), (x1, y1) = points[0], points[-1]
                for k, ((x, y), v) in enumerate(zip(points, values)):
                    self.assertAlmostEqual(x, x0 + (x1 - x0) * k / (len(values) - 1),
                                           delta=0.01)
                    self.assertAlmostEqual(
                        y, y0 + (y1 - y0) * (v - values[0]) / (values[-1] - values[0]),
                        delta=0.01)

    def test_png_and_the_format_by_name(self):
        path = self.stream("s.bin", self.frames(5))
        run = self.python("plot", "frame", path, "--fields", "isoSpeed", "-o", "p.png")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.read("p.png")[:8], b"\x89PNG\r\n\x1a\n")
        for args, status in ((["-o", "p.pdf"], 2), (["-o", "q.svg", "--fields", "rawWidth,name"], 2),
                             (["-o", "q.svg", "--fields", "zoomRect"], 2)):
            with self.subTest(args):
                run = self.python("plot", "frame", path, "--fields", "isoSpeed", *args)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertFalse(os.path.exists(self.path("p.pdf")) or
                                 os.path.exists(self.path("q.svg")))

    def test_minus_o_keeps_what_the_path_points_at(self):
        path = self.stream("s.bin", self.frames(5))
        plot = ["plot", "frame", path, "--fields", "isoSpeed", "-o"]
        # An existing file keeps its mode.
        self.write("mode.svg", b"old")
        os.chmod(self.path("mode.svg"), 0o640)
        self.assertEqual(self.python(*plot, "mode.svg").returncode, 0)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("mode.svg")).st_mode), 0o640)
        self.assertTrue(self.read("mode.svg").startswith(b"<?xml"))
        # A link stays a link; the file it points to gets the picture.
        self.write("real.svg", b"old")
        os.symlink("real.svg", self.path("link.svg"))
        self.assertEqual(self.python(*plot, "link.svg").returncode, 0)
        self.assertTrue(os.path.islink(self.path("link.svg")))
        self.assertTrue(self.read("real.svg").startswith(b"<?xml"))
        # Standard output, by - and by its own path.
        for target in ("-", "/dev/stdout"):
            with self.subTest(target):
                run = self.python(*plot, target, "--format", "svg")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(run.stdout.startswith(b"<?xml"))
        # A descriptor by its /proc name: a pipe, which has no path.
        read_end, write_end = os.pipe()
        with os.fdopen(read_end, "rb") as pipe:
            run = subprocess.run([self.script, *plot, f"/dev/fd/{write_end}",
                                  "--format", "svg"], pass_fds=[write_end],
                                 capture_output=True)
            os.close(write_end)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(pipe.read().startswith(b"<?xml"))
        # A bad stream leaves the target as it was, with no temporary file.
        bad = self.write("bad.bin", GOOD + b"\x80")
        self.write("keep.svg", b"old")
        run = self.python("plot", "frame", bad, "--fields", "isoSpeed", "-o", "keep.svg")
        self.assertEqual(run.returncode, 1)
        self.assertIn(orvex_stream.fault_message("prefix_cut").encode(), run.stderr)
        self.assertEqual(self.read("keep.svg"), b"old")
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith(".")), [])

    @unittest.skipUnless(os.geteuid() == 0, "mknod needs root")
    def test_a_device_is_written_in_place_never_replaced(self):
        path = self.stream("s.bin", self.frames(5))
        os.mknod(self.path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        run = self.python("plot", "frame", path, "--fields", "isoSpeed",
                          "-o", "null", "--format", "svg")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat(self.path("null")).st_mode))

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as nobody")
    def test_as_nobody_minus_o_does_what_redirection_would(self):
        # In a folder open to all, the rename could replace a root-owned file
        # that > refuses, or give a file it may write a new owner. The build
        # tree may sit below a folder nobody cannot enter, so the module runs
        # from a copy.
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        os.chmod(scratch, 0o755)
        modules = os.path.join(scratch, "python")
        shutil.copytree(ARGS.python_dir, modules,
                        ignore=shutil.ignore_patterns("__pycache__"))
        shared = os.path.join(scratch, "shared")
        closed = os.path.join(scratch, "closed")  # no temporary file here
        for folder, mode in ((shared, 0o777), (closed, 0o755)):
            os.mkdir(folder)
            os.chmod(folder, mode)
        shutil.copy(self.stream("s.bin", self.frames(5)), shared)
        os.chmod(os.path.join(shared, "s.bin"), 0o644)
        cases = [
            # name, mode, group, status, written
            ("root.svg", 0o644, 0, 1, False),
            ("group.svg", 0o664, 65534, 0, True),
            ("../closed/group.svg", 0o664, 65534, 0, True),
        ]
        for name, mode, group, status, written in cases:
            with self.subTest(name):
                target = os.path.join(shared, name)
                with open(target, "wb") as out:
                    out.write(b"old")
                os.chown(target, 0, group)
                os.chmod(target, mode)
                run = subprocess.run(
                    [sys.executable, os.path.join(modules, "orvex_stream.py"),
                     "plot", "frame", "s.bin", "--fields", "isoSpeed", "-o", name],
                    capture_output=True, cwd=shared, user=65534, group=65534,
                    extra_groups=[])
                self.assertEqual(run.returncode, status, run.stderr)
                if not written:
                    self.assertIn(f"cannot write {name}: Permission denied".encode(),
                                  run.stderr)
                with open(target, "rb") as f:
                    self.assertEqual(f.read().startswith(b"<?xml"), written)
                st = os.stat(target)
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                                 (0, group, mode))
        self.assertEqual(sorted(os.listdir(shared)), ["group.svg", "root.svg", "s.bin"])
        self.assertEqual(os.listdir(closed), ["group.svg"])


def acl(*entries):
    """The system.posix_acl_* value of (tag, permissions, id) entries."""
    import struct
    tags = {"user_obj": 0x01, "user": 0x02, "group_obj": 0x04, "group": 0x08,
            "mask": 0x10, "other": 0x20}
    return struct.pack("<I", 2) + b"".join(
        struct.pack("<HHI", tags[tag], perm, 0xFFFFFFFF if who is None else who)
        for tag, perm, who in entries)


NOBODY = 65534


@unittest.skipUnless(HAVE_MATPLOTLIB, "no python3-matplotlib; run scripts/deps.sh host")
class PlotPaths(Sdk):
    """plot -o against paths that others prepared: what the kernel's
    sticky-folder rules would refuse at their strictest is refused whatever
    this machine's settings (here they are off), and a replaced file keeps
    who may read it."""

    def plot(self, out, cwd):
        stream = self.stream("s.bin", self.frames(5))
        return subprocess.run(
            [self.script, "plot", "frame", stream, "--fields", "isoSpeed",
             "-o", out, "--format", "svg"], capture_output=True, cwd=cwd, timeout=60)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to act as nobody")
    def test_sticky_folders_refuse_what_others_put_there(self):
        import hashlib
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        os.chmod(scratch, 0o755)
        sec = os.path.join(scratch, "sec")
        os.mkdir(sec, 0o700)
        passwd = os.path.join(sec, "passwd")
        with open(passwd, "wb") as f:
            f.write(b"root:x:0:0\n")
        os.chmod(passwd, 0o600)
        folders = {"pub": (0o1777, 0, 0), "grp": (0o1770, 0, NOBODY),
                   "own": (0o1777, NOBODY, NOBODY), "open": (0o777, 0, 0)}
        for name, (mode, uid, gid) in folders.items():
            os.mkdir(os.path.join(scratch, name))
            os.chown(os.path.join(scratch, name), uid, gid)
            os.chmod(os.path.join(scratch, name), mode)

        def as_nobody(*command):
            subprocess.run(["runuser", "-u", "nobody", "--", *command], cwd=scratch,
                           check=True)

        cases = [
            # what, made by nobody, path for -o, what is refused by which
            # rule (None: written), the file that must then hold the picture
            ("a link to a root-only file", ["ln", "-s", "../sec/passwd", "pub/l"],
             "pub/l", ("pub/l", "a symlink", "protected_symlinks"), None),
            ("a dangling link", ["ln", "-s", "../sec/new.svg", "pub/dangling"],
             "pub/dangling", ("pub/dangling", "a symlink", "protected_symlinks"), None),
            ("a link to a folder, on the way", ["ln", "-s", "../sec", "pub/d"],
             "pub/d/passwd", ("pub/d", "a symlink", "protected_symlinks"), None),
            ("a file", ["touch", "pub/f.svg"], "pub/f.svg",
             ("pub/f.svg", "a file", "protected_regular"), None),
            ("a FIFO", ["mkfifo", "pub/fifo"], "pub/fifo",
             ("pub/fifo", "a FIFO", "protected_fifos"), None),
            ("a file in a group-writable sticky folder", ["touch", "grp/f.svg"],
             "grp/f.svg", ("grp/f.svg", "a file", "protected_regular"), None),
            # What the rules allow.
            ("a link in a group-writable sticky folder",
             ["ln", "-s", "../sec/grp.svg", "grp/l"], "grp/l", None, "sec/grp.svg"),
            ("a link of the folder's owner", ["ln", "-s", "../sec/own.svg", "own/l"],
             "own/l", None, "sec/own.svg"),
            ("a link in a folder that is not sticky",
             ["ln", "-s", "../sec/open.svg", "open/l"], "open/l", None, "sec/open.svg"),
        ]
        for what, made, out, refused, written in cases:
            with self.subTest(what):
                as_nobody(*made)
                before = hashlib.sha256(open(passwd, "rb").read()).hexdigest()
                listed = {name: sorted(os.listdir(os.path.join(scratch, name)))
                          for name in ("sec", *folders)}
                run = self.plot(out, scratch)
                if refused is None:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    with open(os.path.join(scratch, written), "rb") as f:
                        self.assertTrue(f.read().startswith(b"<?xml"))
                    os.unlink(os.path.join(scratch, written))
                else:
                    self.assertEqual(run.returncode, 1, run.stderr)
                    line = run.stderr.decode()
                    self.assertTrue(line.startswith(f"orvex_stream: cannot write {out}: "),
                                    line)
                    node, kind, rule = refused
                    self.assertIn(f": {node} is {kind} in a sticky ", line)
                    self.assertIn(f"(refused as with fs.{rule}=", line)
                    self.assertEqual(line.count("\n"), 1, line)
                self.assertEqual(hashlib.sha256(open(passwd, "rb").read()).hexdigest(),
                                 before)
                self.assertEqual({name: sorted(os.listdir(os.path.join(scratch, name)))
                                  for name in ("sec", *folders)}, listed)

    def test_a_replaced_file_keeps_its_acl_and_attributes(self):
        # Below /tmp, where nobody can reach the file to be refused by it.
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        os.chmod(scratch, 0o755)
        folder = os.path.join(scratch, "shared")
        os.mkdir(folder, 0o755)
        # Others may read the picture, but not user nobody.
        denied = acl(("user_obj", 6, None), ("user", 0, NOBODY), ("group_obj", 4, None),
                     ("mask", 4, None), ("other", 4, None))
        out = os.path.join(folder, "p.svg")
        with open(out, "wb") as f:
            f.write(b"old")
        os.chmod(out, 0o644)
        try:
            os.setxattr(out, "system.posix_acl_access", denied)
            os.setxattr(out, "user.origin", b"bench 7")
        except OSError as err:
            self.skipTest(f"no ACLs or user attributes here: {err}")
        # A default ACL of the folder that lets nobody read and write what
        # is made there, which the old files do not have.
        open_to_nobody = acl(("user_obj", 7, None), ("user", 6, NOBODY),
                             ("group_obj", 5, None), ("mask", 7, None), ("other", 5, None))
        os.setxattr(folder, "system.posix_acl_default", open_to_nobody)
        plain = os.path.join(folder, "plain.svg")
        with open(plain, "wb") as f:
            f.write(b"old")
        os.chmod(plain, 0o644)
        os.removexattr(plain, "system.posix_acl_access")

        for path in (out, plain):
            with self.subTest(os.path.basename(path)):
                before = {n: os.getxattr(path, n) for n in os.listxattr(path)}
                run = self.plot(path, self.dir)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(path, "rb") as f:
                    self.assertTrue(f.read().startswith(b"<?xml"))
                self.assertEqual({n: os.getxattr(path, n) for n in os.listxattr(path)},
                                 before)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o644)
        # A new file gets what open(2) gives it there: the folder's ACL.
        run = self.plot(os.path.join(folder, "new.svg"), self.dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("system.posix_acl_access", os.listxattr(os.path.join(folder, "new.svg")))
        if os.geteuid() == 0:
            read = subprocess.run(["runuser", "-u", "nobody", "--", "cat", out],
                                  capture_output=True)
            self.assertEqual(read.returncode, 1)
            self.assertIn(b"Permission denied", read.stderr)
            plain_read = subprocess.run(["runuser", "-u", "nobody", "--", "cat", plain],
                                        capture_output=True)
            self.assertEqual(plain_read.returncode, 0, plain_read.stderr)

def main():
    global ARGS, orvex_stream, meta_frame_pb2
    parser = argparse.ArgumentParser()
    parser.add_argument("--python-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--types", nargs="+", required=True)
    parser.add_argument("--aliases", nargs="+", required=True)
    argv = sys.argv[1:]
    if "--" not in argv:
        parser.error("the tool to run follows --")
    split = argv.index("--")
    # Options of unittest (-k PATTERN) may come before the --.
    ARGS, rest = parser.parse_known_args(argv[:split])
    ARGS.tool = argv[split + 1:]
    try:
        import google.protobuf  # noqa: F401
    except ImportError as err:
        print(f"skipped: {sys.executable} has no python3-protobuf ({err}); "
              "run scripts/deps.sh host")
        return SKIP
    sys.path.insert(0, ARGS.python_dir)
    import meta_frame_pb2
    import orvex_stream
    program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
