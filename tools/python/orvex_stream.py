#!/usr/bin/python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Record streams for host-side tools: read, write, print and plot them.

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

As a program (run it, or python3 -m orvex_stream) it prints a stream one
record per line, in the text form or as JSON Lines, and plots numeric fields
against the record number (plot needs Debian's python3-matplotlib):

    orvex_stream.py [decode] [--json] TYPE [FILE]
    orvex_stream.py plot TYPE [FILE] --fields isoSpeed,expoTime -o ae.svg

TYPE is a full type name or the alias orvex-meta takes (frame, zoomrect,
session). A stream fault is reported in orvex-meta's words, which both take
from stream_faults.tsv beside this file.
"""

import argparse
import contextlib
import errno
import glob
import importlib
import io
import json
import math
import os
import re
import signal
import stat
import sys
import tempfile

from google.protobuf import message as _message

__all__ = [
    "StreamError", "read_delimited", "write_delimited", "fault_message",
    "message_class", "field_value", "plot_figure", "render_figure",
    "write_file",
]

PROGRAM = "orvex_stream"
# Larger lengths are refused, as orvex-meta and the C++ runtime (whose
# parser takes a record's length as an int) cannot use them either.
MAX_RECORD_SIZE = (1 << 31) - 1
_MAX_PREFIX = 10  # a varint never takes more bytes
_CHUNK = 1 << 16
_HERE = os.path.dirname(os.path.abspath(__file__))
_RECORDS_FILE = "orvex_records.tsv"
_FAULTS_FILE = "stream_faults.tsv"
_PLACEHOLDER = re.compile(r"\{([a-z_]+)(?:\|([^|}]*)\|([^|}]*))?\}")
_EXIT_BAD_INPUT = 1
_EXIT_USAGE = 2


def _read_table(name, columns):
    # The lists beside this module: '#' comments, tab-separated columns.
    rows = []
    with open(os.path.join(_HERE, name), encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            row = line.split("\t")
            if len(row) != columns:
                raise ValueError(f"{name}:{number}: expected {columns} "
                                 f"tab-separated columns")
            rows.append(row)
    return rows


_faults = None


def fault_message(name, **numbers):
    """The words for stream fault `name` of stream_faults.tsv, with its
    numbers filled in: fault_message("past_the_end", length=12, left=5)."""
    global _faults
    if _faults is None:
        _faults = dict(_read_table(_FAULTS_FILE, 2))

    def fill(match):
        number = numbers[match.group(1)]
        if match.group(2) is None:
            return str(number)
        return match.group(2) if number == 1 else match.group(3)

    return _PLACEHOLDER.sub(fill, _faults[name])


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
    StreamError, with orvex-meta's reason, on a cut or malformed length
    prefix, a length past the end of the input or one of 2^31 or more, and
    on a record that does not parse.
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
                raise StreamError(record, start, fault_message("prefix_cut"))
            byte = data[i]
            i += 1
            size |= (byte & 0x7F) << shift
            if byte < 0x80:
                break
            shift += 7
            if i - pos == _MAX_PREFIX:
                raise StreamError(record, start, fault_message("prefix_too_long"))
        # A tenth byte above 1 holds bits past the 64th.
        if i - pos == _MAX_PREFIX and data[i - 1] > 1:
            raise StreamError(record, start, fault_message("prefix_over_64_bits"))
        if size > MAX_RECORD_SIZE:
            raise StreamError(record, start,
                              fault_message("length_over_limit", length=size,
                                            limit=MAX_RECORD_SIZE))
        prefix = i - pos
        pos = i
        if not fill(size):
            raise StreamError(record, start,
                              fault_message("past_the_end", length=size,
                                            left=len(data) - pos))
        message = message_type()
        try:
            message.ParseFromString(data[pos:pos + size])
        except _message.DecodeError:
            raise StreamError(record, start,
                              fault_message("invalid_record",
                                            size=prefix + size)) from None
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


def message_class(name):
    """The message class for a full type name or an alias of the SDK's record
    list (orvex_records.tsv, which the build writes from the library's one
    list), or for any type of a *_pb2 module beside this file; None when
    there is none."""
    from google.protobuf import symbol_database

    for schema, full_name, alias in _read_table(_RECORDS_FILE, 3):
        if name in (full_name, alias):
            importlib.import_module(os.path.splitext(schema)[0] + "_pb2")
            return symbol_database.Default().GetSymbol(full_name)
    # The generated modules register their types in the default pool as
    # they are imported.
    for path in sorted(glob.glob(os.path.join(_HERE, "*_pb2.py"))):
        importlib.import_module(os.path.basename(path)[:-3])
    try:
        return symbol_database.Default().GetSymbol(name)
    except KeyError:
        return None


def _record_names():
    return [f"{alias} ({full_name})"
            for _, full_name, alias in _read_table(_RECORDS_FILE, 3)]


# ---------------------------------------------------------------------------
# Plots

def _numeric_fields(descriptor, prefix="", outer=()):
    # The paths plot takes: scalars that are numbers, bools or enums, through
    # singular messages (a type that holds itself is not entered again).
    from google.protobuf.descriptor import FieldDescriptor as F
    for field in descriptor.fields:
        path = prefix + field.name
        if field.label == F.LABEL_REPEATED:
            continue
        if field.type == F.TYPE_MESSAGE:
            if field.message_type not in outer + (descriptor,):
                yield from _numeric_fields(field.message_type, path + ".",
                                           outer + (descriptor,))
        elif field.type not in (F.TYPE_STRING, F.TYPE_BYTES, F.TYPE_GROUP):
            yield path


def _check_fields(descriptor, fields):
    known = list(_numeric_fields(descriptor))
    for path in fields:
        if path not in known:
            raise ValueError(
                f"{descriptor.full_name} has no numeric field '{path}' "
                f"(the numeric fields are {', '.join(known)})")


def field_value(message, path):
    """The value of a numeric field by its path (zoomRect.width) as a float;
    NaN when a message on the way is not set, so that the curve has a gap."""
    *messages, leaf = path.split(".")
    for name in messages:
        if not message.HasField(name):
            return math.nan
        message = getattr(message, name)
    return float(getattr(message, leaf))


def plot_figure(records, fields, title=None):
    """A figure with one panel per field, its values against the record
    number (from 1), all panels on one record axis; each curve is the only
    Line2D of its panel, with the gid "curve-" + field path."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    values = [[] for _ in fields]
    count = 0
    for record in records:
        count += 1
        for column, path in zip(values, fields):
            column.append(field_value(record, path))
    figure = Figure(figsize=(8, 1.2 + 1.8 * len(fields)), layout="constrained")
    axes = figure.subplots(len(fields), 1, sharex=True, squeeze=False)[:, 0]
    numbers = range(1, count + 1)
    for ax, path, column in zip(axes, fields, values):
        # Every record is drawn: one odd frame is what a tuner looks for.
        (line,) = ax.plot(numbers, column, linewidth=1,
                          marker="." if count <= 100 else None)
        line.set_gid("curve-" + path)
        ax.set_ylabel(path)
        ax.grid(True, linewidth=0.3)
    axes[-1].set_xlabel("record")
    if title:
        figure.suptitle(title)
    return figure


def render_figure(figure, form):
    """The figure's bytes as SVG or PNG, the same bytes on every run."""
    import matplotlib
    out = io.BytesIO()
    # Text stays text in SVG (smaller, and the field names can be found).
    settings = {"path.simplify": False, "svg.hashsalt": PROGRAM,
                "svg.fonttype": "none"}
    metadata = {"Date": None} if form == "svg" else {"Software": None}
    with matplotlib.rc_context(settings):
        figure.savefig(out, format=form, metadata=metadata)
    return out.getvalue()


# ---------------------------------------------------------------------------
# Writing -o as orvex-meta writes it

def _follow_links(path):
    # The path that writing through `path` finally reaches: links in the last
    # component are followed one by one; the result may not exist yet.
    for _ in range(41):
        try:
            if not stat.S_ISLNK(os.lstat(path).st_mode):
                return path
        except FileNotFoundError:
            return path
        link = os.readlink(path)
        path = link if link.startswith("/") else os.path.join(
            os.path.dirname(path) or ".", link)
    raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), path)


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _write_in_place(path, data):
    # The data is whole already, so only a failing disk leaves the file cut.
    fd = os.open(path, os.O_WRONLY | os.O_TRUNC | os.O_CLOEXEC)
    try:
        _write_all(fd, data)
    finally:
        os.close(fd)


@contextlib.contextmanager
def _removed_on_signal(temp):
    # SIGINT, SIGTERM or SIGHUP while the temporary file exists removes it,
    # then ends the program by that signal; an ignored one stays ignored.
    caught = []

    def handler(signum, _frame):
        caught.append(signum)
        raise InterruptedError

    previous = {}
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) is not signal.SIG_IGN:
            previous[signum] = signal.signal(signum, handler)
    try:
        yield
    except InterruptedError:
        if not caught:
            raise
    finally:
        if os.path.lexists(temp[0]):
            os.unlink(temp[0])
        for signum, old in previous.items():
            signal.signal(signum, old)
    if caught:
        signal.signal(caught[0], signal.SIG_DFL)
        os.kill(os.getpid(), caught[0])
        sys.exit(128 + caught[0])  # only if the signal is blocked


def write_file(path, data):
    """Writes `data` to `path` as orvex-meta writes -o: "-" and a path to
    standard output itself are standard output; a regular file (through its
    links) is replaced by renaming a temporary file from the same folder over
    it, keeping its mode (and, for root, its owner and group), and refused
    when the user could not open it for writing; a device or FIFO is written
    in place, never replaced. A file that the rename could not give its owner
    and group back (someone else's, run as not-root), or one in a folder
    where no temporary file can be made, is written in place, as > would."""
    if path == "-":
        _write_all(sys.stdout.fileno(), data)
        return
    try:
        existing = os.stat(path)
    except FileNotFoundError:
        existing = None
    if existing is not None:
        out = os.fstat(sys.stdout.fileno())
        if (out.st_dev, out.st_ino) == (existing.st_dev, existing.st_ino):
            _write_all(sys.stdout.fileno(), data)
            return
    if existing is not None and not stat.S_ISREG(existing.st_mode):
        if stat.S_ISSOCK(existing.st_mode):
            raise OSError(errno.ENXIO, "a socket", path)
        fd = os.open(path, os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC)
        try:
            if stat.S_ISREG(os.fstat(fd).st_mode):
                raise OSError(errno.EAGAIN, os.strerror(errno.EAGAIN), path)
            _write_all(fd, data)
        finally:
            os.close(fd)
        return

    target = _follow_links(path)
    if existing is not None:
        if not os.access(target, os.W_OK, effective_ids=True):
            raise OSError(errno.EACCES, os.strerror(errno.EACCES), path)
        mode = existing.st_mode & 0o7777
    else:
        mask = os.umask(0)
        os.umask(mask)
        mode = 0o666 & ~mask
    folder = os.path.dirname(target) or "."
    base = os.path.basename(target)[:255 - 16]
    try:
        fd, temp = tempfile.mkstemp(prefix=f".{base}.", dir=folder)
    except PermissionError:
        # A file the user may write in a folder they may not: > would write
        # it, and the picture is whole already.
        if existing is None:
            raise
        _write_in_place(target, data)
        return
    in_place = False
    with _removed_on_signal([temp]):
        try:
            made = os.fstat(fd)
            if existing is not None and (made.st_uid, made.st_gid) != (
                    existing.st_uid, existing.st_gid):
                # Root can give any owner, a user a group of their own; chown
                # clears set-id bits, which the mode then restores.
                try:
                    os.fchown(fd, existing.st_uid, existing.st_gid)
                except PermissionError:
                    in_place = True
            if not in_place:
                os.fchmod(fd, mode)
                _write_all(fd, data)
                os.fsync(fd)
        finally:
            os.close(fd)
        if in_place:
            os.unlink(temp)
        else:
            os.rename(temp, target)
    if in_place:
        # Someone else's file that the user may write: as > writes it.
        _write_in_place(target, data)
        return
    # The rename itself is durable only once the folder is synced.
    dir_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(dir_fd)
    except OSError as err:
        if err.errno != errno.EINVAL:
            raise
    finally:
        os.close(dir_fd)


# ---------------------------------------------------------------------------
# The program

def _fail(what, status=_EXIT_BAD_INPUT):
    print(f"{PROGRAM}: {what}", file=sys.stderr)
    return status


def _parser():
    parser = argparse.ArgumentParser(
        prog="orvex_stream.py",
        description="Prints or plots a delimited stream of records. TYPE is a "
                    "full type name or an alias: " + ", ".join(_record_names()))
    commands = parser.add_subparsers(dest="command", required=True)
    decode = commands.add_parser(
        "decode", help="one record per line (the default command)")
    decode.add_argument("--json", action="store_true",
                        help="JSON Lines instead of the text form")
    plot = commands.add_parser(
        "plot", help="numeric fields against the record number")
    plot.add_argument("--fields", required=True, metavar="A,B",
                      help="comma-separated field paths, e.g. isoSpeed,expoTime")
    plot.add_argument("-o", "--output", required=True, metavar="OUT",
                      help="OUT.svg or OUT.png; - is standard output (with --format)")
    plot.add_argument("--format", choices=("svg", "png"),
                      help="the image format, when OUT's suffix does not say")
    for command in (decode, plot):
        command.add_argument("type", metavar="TYPE")
        command.add_argument("file", metavar="FILE", nargs="?", default="-",
                             help="the stream; - or none is standard input")
    return parser


def _open_input(path):
    if path == "-":
        return os.fdopen(sys.stdin.fileno(), "rb", closefd=False), "standard input"
    try:
        return open(path, "rb"), path
    except OSError as err:
        raise _Failure(f"cannot open {path}: {err.strerror}") from None


class _Failure(Exception):
    pass


def _written(count):
    return f"; {count} record{'' if count == 1 else 's'} written"


def _decode(args, message_type):
    from google.protobuf import json_format, text_format

    label = message_type.DESCRIPTOR.full_name + ": "
    out = sys.stdout.buffer
    stream, _ = _open_input(args.file)
    count = 0
    with stream:
        try:
            for record in read_delimited(stream, message_type):
                if args.json:
                    line = json.dumps(json_format.MessageToDict(record),
                                      ensure_ascii=False, separators=(",", ":"))
                else:
                    line = text_format.MessageToString(
                        record, as_one_line=True, print_unknown_fields=True)
                out.write(line.encode("utf-8") + b"\n")
                count += 1
        except StreamError as err:
            out.flush()
            return _fail(label + str(err) + _written(count))
        except OSError as err:
            if isinstance(err, BrokenPipeError):
                raise
            out.flush()
            return _fail(f"cannot read {args.file}: {err.strerror}")
    out.flush()
    return 0


def _plot(args, message_type):
    form = args.format
    if form is None:
        suffix = os.path.splitext(args.output)[1].lower()
        if suffix not in (".svg", ".png"):
            return _fail(f"cannot tell the format of '{args.output}': name it "
                         ".svg or .png, or give --format", _EXIT_USAGE)
        form = suffix[1:]
    fields = [f for f in args.fields.split(",") if f]
    if not fields:
        return _fail("--fields names no field", _EXIT_USAGE)
    descriptor = message_type.DESCRIPTOR
    try:
        _check_fields(descriptor, fields)
    except ValueError as err:
        return _fail(str(err), _EXIT_USAGE)
    if form == "png" and args.output == "-" and sys.stdout.isatty():
        return _fail("refusing to write PNG to a terminal; use -o OUT.png or "
                     "redirect standard output")
    try:
        import matplotlib  # noqa: F401
    except ImportError as err:
        return _fail(f"plot needs matplotlib ({err}); install python3-matplotlib "
                     "and run /usr/bin/python3")
    stream, name = _open_input(args.file)
    with stream:
        try:
            figure = plot_figure(read_delimited(stream, message_type), fields,
                                 title=f"{descriptor.full_name}: {name}")
        except StreamError as err:
            return _fail(f"{descriptor.full_name}: {err}")
    data = render_figure(figure, form)
    shown = "standard output" if args.output == "-" else args.output
    try:
        write_file(args.output, data)
    except OSError as err:
        if isinstance(err, BrokenPipeError):
            raise
        return _fail(f"cannot write {shown}: {err.strerror}")
    return 0


def main(argv=None):
    # A reader that stopped early (| head) ends the program quietly by
    # SIGPIPE, as it ends orvex-meta and cat; Python ignores it by default.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    argv = list(sys.argv[1:] if argv is None else argv)
    # The command is optional: orvex_stream.py TYPE [FILE] decodes.
    if argv and argv[0] not in ("decode", "plot") and not argv[0].startswith("-"):
        argv.insert(0, "decode")
    elif argv and argv[0] == "--json":
        argv.insert(0, "decode")
    args = _parser().parse_args(argv)
    message_type = message_class(args.type)
    if message_type is None:
        return _fail(f"unknown type '{args.type}' (known: "
                     f"{', '.join(_record_names())})", _EXIT_USAGE)
    try:
        if args.command == "plot":
            return _plot(args, message_type)
        return _decode(args, message_type)
    except _Failure as err:
        return _fail(str(err))
    except BrokenPipeError:
        # Where SIGPIPE stays blocked: quiet all the same.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return _EXIT_BAD_INPUT


if __name__ == "__main__":
    sys.path.insert(0, _HERE)
    sys.exit(main())
