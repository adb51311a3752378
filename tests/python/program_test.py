# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
"""orvex_stream.py as a program, held to orvex-meta of the same SDK.

  /usr/bin/python3 program_test.py --python-dir DIR --work-dir DIR
      --types T... --aliases A... [-k PATTERN] -- [EMULATOR...] ORVEX_META

DIR is share/orvex_proto/python of a scratch install of the whole SDK;
ORVEX_META is that SDK's tool (run under the emulator in a cross build). Both sides get the same bad streams and must
give the words of the one list, stream_faults.tsv. plot -o is held to
rules of its own (PlotOutput), not to the tool's. Exit status 77 means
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


def acl(*entries):
    """The system.posix_acl_* value of (tag, permissions, id) entries."""
    import struct
    tags = {"user_obj": 0x01, "user": 0x02, "group_obj": 0x04, "group": 0x08,
            "mask": 0x10, "other": 0x20}
    return struct.pack("<I", 2) + b"".join(
        struct.pack("<HHI", tags[tag], perm, 0xFFFFFFFF if who is None else who)
        for tag, perm, who in entries)


NOBODY = 65534
REDIRECT = "; use -o - and redirect standard output\n"


def snapshot(top, leave_out=()):
    """Every node below `top` by its path: type and mode, owner, group,
    extended attributes, and its bytes or link target."""
    nodes = {}
    for folder, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if d not in leave_out]
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                what = os.readlink(path)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    what = f.read()
            else:
                what = None
            attributes = {n: os.getxattr(path, n, follow_symlinks=False)
                          for n in os.listxattr(path, follow_symlinks=False)}
            nodes[os.path.relpath(path, top)] = (st.st_mode, st.st_uid, st.st_gid,
                                                 attributes, what)
    return nodes


def umasked(mode):
    mask = os.umask(0)
    os.umask(mask)
    return mode & ~mask


@unittest.skipUnless(HAVE_MATPLOTLIB, "no python3-matplotlib; run scripts/deps.sh host")
class PlotOutput(Sdk):
    """plot -o under its own rules (orvex_output.py): a new file, or a
    regular file of one's own, reached through no link and replaced whole.
    Everything else is refused with one line and nothing below the folder
    changes: links, devices, FIFOs and other users' files, which the tool
    writes under rules of its own, are left to `-o -` and the shell."""

    def plot(self, out, cwd, stream=None, nobody=None):
        """plot -o OUT from `cwd`; as user nobody when `nobody` is the
        folder of a copy of the modules that nobody may read."""
        stream = stream or self.stream("s.bin", self.frames(5))
        args = ["plot", "frame", stream, "--fields", "isoSpeed", "-o", out,
                "--format", "svg"]
        command = [self.script, *args]
        if nobody:
            # nobody's home does not exist: matplotlib's cache goes here.
            cache = os.path.join(nobody, "..", "cache")
            if not os.path.isdir(cache):
                os.mkdir(cache)
                os.chown(cache, NOBODY, NOBODY)
            command = ["runuser", "-u", "nobody", "--", "env", f"MPLCONFIGDIR={cache}",
                       sys.executable, os.path.join(nobody, "orvex_stream.py"), *args]
        return subprocess.run(command, capture_output=True, cwd=cwd, timeout=60)

    def check_row(self, top, cwd, out, refused, written=None, **run):
        """Runs plot -o OUT; `refused` is what its line must say (None: it
        is written), `written` the (owner, group, mode) it must then have
        (mode None: not checked). The rest of `top` must stay as it was."""
        target = os.path.join(cwd, out)
        key = os.path.relpath(target, top)
        before = snapshot(top, leave_out=("python", "cache"))
        old = os.lstat(target) if os.path.lexists(target) else None
        result = self.plot(out, cwd, **run)
        after = snapshot(top, leave_out=("python", "cache"))
        if refused is None:
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(target, "rb") as f:
                self.assertTrue(f.read().startswith(b"<?xml"))
            st = os.lstat(target)
            uid, gid, mode = written
            self.assertEqual((st.st_uid, st.st_gid), (uid, gid))
            if mode is not None:
                self.assertEqual(stat.S_IMODE(st.st_mode), mode)
            if old is not None:  # replaced, not written in place
                self.assertNotEqual(st.st_ino, old.st_ino)
            before.pop(key, None)
            after.pop(key)
        else:
            line = result.stderr.decode()
            self.assertEqual(result.returncode, 1, line)
            self.assertTrue(line.startswith(f"orvex_stream: cannot write {out}: "), line)
            self.assertIn(refused, line)
            self.assertEqual(line.count("\n"), 1, line)
        self.assertEqual(after, before)

    def test_new_and_own_files_are_written_and_the_rest_refused(self):
        me = (os.geteuid(), os.getegid())
        top = self.path("t")
        os.mkdir(top)
        for name, mode in (("own.svg", 0o640), ("suid.svg", 0o4750), ("target.svg", 0o644)):
            with open(os.path.join(top, name), "wb") as f:
                f.write(b"old")
            os.chmod(os.path.join(top, name), mode)
        os.mkdir(os.path.join(top, "sub"))
        os.symlink("target.svg", os.path.join(top, "link.svg"))
        os.symlink("gone.svg", os.path.join(top, "dangling"))
        os.symlink("sub", os.path.join(top, "via"))
        os.mkfifo(os.path.join(top, "fifo"))
        cases = [
            # what, OUT, the words of the refusal (None: written), mode
            ("a new file", "new.svg", None, umasked(0o666)),
            ("one's own file keeps its permission bits", "own.svg", None, 0o640),
            ("a set-user-ID file loses the bit, as a write takes it", "suid.svg",
             None, 0o750),
            ("a link to one's own file", "link.svg",
             "link.svg is a symbolic link, which -o does not follow" + REDIRECT, None),
            ("a dangling link", "dangling", "dangling is a symbolic link", None),
            ("a link to a folder, on the way", "via/x.svg", "via is a symbolic link", None),
            ("a descriptor by its /proc name", "/dev/fd/0", "/dev/fd is a symbolic link",
             None),
            ("a FIFO", "fifo", "fifo is not a regular file" + REDIRECT, None),
            ("a folder", "sub", ": Is a directory\n", None),
        ]
        if os.geteuid() == 0:
            os.mknod(os.path.join(top, "null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            cases.append(("a device", "null", "null is not a regular file" + REDIRECT, None))
        for what, out, refused, mode in cases:
            with self.subTest(what):
                self.check_row(top, top, out, refused, (*me, mode))
        # Standard output, by - and by its own path.
        path = self.stream("s.bin", self.frames(5))
        plot = ["plot", "frame", path, "--fields", "isoSpeed", "-o"]
        for target in ("-", "/dev/stdout"):
            with self.subTest(target):
                run = self.python(*plot, target, "--format", "svg")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(run.stdout.startswith(b"<?xml"))
        # A bad stream leaves the target as it was, with no temporary file.
        bad = self.write("bad.bin", GOOD + b"\x80")
        self.write("keep.svg", b"old")
        run = self.python("plot", "frame", bad, "--fields", "isoSpeed", "-o", "keep.svg")
        self.assertEqual(run.returncode, 1)
        self.assertIn(orvex_stream.fault_message("prefix_cut").encode(), run.stderr)
        self.assertEqual(self.read("keep.svg"), b"old")
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith(".")), [])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to act as nobody")
    def test_other_users_nodes_are_refused_to_root_and_to_nobody(self):
        # Below /tmp, in folders open to all, one of them sticky, where
        # nobody has put links, a file and a FIFO; the machine's
        # fs.protected_* settings are off here, so the rules must hold by
        # themselves.
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        os.chmod(scratch, 0o755)
        modules = os.path.join(scratch, "python")
        shutil.copytree(ARGS.python_dir, modules,
                        ignore=shutil.ignore_patterns("__pycache__"))
        stream = shutil.copy(self.stream("s.bin", self.frames(5)), scratch)
        os.chmod(stream, 0o644)
        os.mkdir(os.path.join(scratch, "sec"), 0o700)
        with open(os.path.join(scratch, "sec", "passwd"), "wb") as f:
            f.write(b"root:x:0:0\n")
        for name, mode in (("pub", 0o1777), ("open", 0o777), ("closed", 0o755)):
            os.mkdir(os.path.join(scratch, name))
            os.chmod(os.path.join(scratch, name), mode)
        for made in (["ln", "-s", "../sec/passwd", "pub/l"], ["ln", "-s", "../sec", "pub/d"],
                     ["touch", "pub/f.svg"], ["mkfifo", "pub/fifo"],
                     ["ln", "-s", "../sec/open.svg", "open/l"]):
            subprocess.run(["runuser", "-u", "nobody", "--", *made], cwd=scratch, check=True)
        for name, owner, group, mode in (
                ("pub/mine.svg", 0, 0, 0o644), ("open/root.svg", 0, 0, 0o644),
                ("open/shared.svg", 0, NOBODY, 0o664), ("open/grp.svg", 0, NOBODY, 0o640),
                ("open/ro.svg", NOBODY, NOBODY, 0o444), ("open/wheel.svg", NOBODY, 0, 0o640),
                ("closed/nobody.svg", NOBODY, NOBODY, 0o644)):
            path = os.path.join(scratch, name)
            with open(path, "wb") as f:
                f.write(b"old")
            os.chown(path, owner, group)
            os.chmod(path, mode)
        others = "belongs to another user; -o replaces only your own files" + REDIRECT
        cases = [
            # what, as nobody, OUT, the words of the refusal (None: written),
            # (owner, group, mode) once written
            ("nobody's link to a root-only file, in a sticky folder", False, "pub/l",
             "pub/l is a symbolic link", None),
            ("nobody's link to a folder, on the way", False, "pub/d/passwd",
             "pub/d is a symbolic link", None),
            ("nobody's file in a sticky folder", False, "pub/f.svg", "pub/f.svg " + others,
             None),
            ("nobody's FIFO in a sticky folder", False, "pub/fifo",
             "pub/fifo is not a regular file", None),
            ("nobody's link in a folder that is not sticky", False, "open/l",
             "open/l is a symbolic link", None),
            ("root's new file in a sticky folder", False, "pub/new.svg", None,
             (0, 0, umasked(0o666))),
            ("root's own file in a sticky folder", False, "pub/mine.svg", None, (0, 0, 0o644)),
            ("root's own file keeps its group", False, "open/grp.svg", None,
             (0, NOBODY, 0o640)),
            ("root's file, to nobody", True, "open/root.svg", "open/root.svg " + others, None),
            # > could write it, by its group: -o would make it nobody's.
            ("root's file that nobody's group may write", True, "open/shared.svg",
             "open/shared.svg " + others, None),
            ("nobody's new file", True, "open/new.svg", None, (NOBODY, NOBODY, None)),
            ("nobody's own file of a group nobody is not in", True, "open/wheel.svg",
             "open/wheel.svg has a group that a new file of yours cannot get" + REDIRECT,
             None),
            # rename() would need only the folder's permission.
            ("nobody's own read-only file", True, "open/ro.svg", ": Permission denied\n",
             None),
            ("nobody's own file in a folder that nobody may not write", True,
             "closed/nobody.svg", "no temporary file can be made beside closed/nobody.svg "
             "(Permission denied)" + REDIRECT, None),
        ]
        for what, as_nobody, out, refused, written in cases:
            with self.subTest(what):
                self.check_row(scratch, scratch, out, refused, written, stream=stream,
                               nobody=modules if as_nobody else None)

    def test_extended_attributes_are_kept_or_the_file_refused(self):
        # Below /tmp, where nobody can reach the files to be kept out by them.
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        os.chmod(scratch, 0o755)
        folder = os.path.join(scratch, "shared")
        os.mkdir(folder, 0o755)
        # Others may read the picture, but not user nobody.
        denied = acl(("user_obj", 6, None), ("user", 0, NOBODY), ("group_obj", 4, None),
                     ("mask", 4, None), ("other", 4, None))
        for name in ("p.svg", "attr.svg", "plain.svg"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"old")
            os.chmod(os.path.join(folder, name), 0o644)
        try:
            os.setxattr(os.path.join(folder, "p.svg"), "system.posix_acl_access", denied)
            os.setxattr(os.path.join(folder, "attr.svg"), "user.origin", b"bench 7")
        except OSError as err:
            self.skipTest(f"no ACLs or user attributes here: {err}")
        # A default ACL of the folder that lets nobody read and write what
        # is made there, which the files above do not have.
        open_to_nobody = acl(("user_obj", 7, None), ("user", 6, NOBODY),
                             ("group_obj", 5, None), ("mask", 7, None), ("other", 5, None))
        os.setxattr(folder, "system.posix_acl_default", open_to_nobody)
        me = (os.geteuid(), os.getegid(), None)
        cases = [
            # what, OUT, the words of the refusal (None: written)
            ("a file with an ACL", "p.svg", "(system.posix_acl_access)" + REDIRECT),
            ("a file with a user attribute", "attr.svg", "(system.posix_acl_access, "
             "user.origin)" + REDIRECT),
            ("a file without the ACL its folder gives new files", "plain.svg",
             "plain.svg's extended attributes would differ on its replacement "
             "(system.posix_acl_access)" + REDIRECT),
            ("a new file, which gets the folder's ACL", "new.svg", None),
            ("that file again, whose ACL a new one gets the same", "new.svg", None),
        ]
        for what, out, refused in cases:
            with self.subTest(what):
                self.check_row(scratch, folder, out, refused, me)
        self.assertIn("system.posix_acl_access",
                      os.listxattr(os.path.join(folder, "new.svg")))
        if os.geteuid() == 0:
            read = subprocess.run(["runuser", "-u", "nobody", "--", "cat",
                                   os.path.join(folder, "p.svg")], capture_output=True)
            self.assertEqual(read.returncode, 1)
            self.assertIn(b"Permission denied", read.stderr)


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
