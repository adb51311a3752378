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
import warnings

from google.protobuf import message as _message

__all__ = [
    "StreamError", "read_delimited", "write_delimited", "fault_message",
    "message_class", "field_value", "plot_figure", "render_figure",
    "write_file",
]

PROGRAM = "orvex_stream"
# The bounds of one record are orvex-meta's (tools/orvex-meta/bounds.h, to
# which the tests hold these). From a regular file, whose size is known
# before reading: the largest message the runtime can parse, as it takes a
# record's length as an int. From a pipe or a device: what a false length
# prefix may cost at most.
MAX_RECORD_SIZE = (1 << 31) - 1
MAX_UNSIZED_RECORD_SIZE = 64 << 20
_MAX_PREFIX = 10  # a varint never takes more bytes
# No read asks for more, so memory follows what arrived, not what a length
# prefix claims.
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


def _bytes_left(stream):
    # What a regular file holds past the stream's position, None when that
    # cannot be known before reading (a pipe, a terminal, a device).
    try:
        fd = stream.fileno()
    except (AttributeError, OSError, ValueError):
        fd = None
    if fd is not None:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            return None
        at = stream.tell()
        return max(st.st_size - at, 0)
    if getattr(stream, "seekable", lambda: False)():
        at = stream.tell()
        end = stream.seek(0, io.SEEK_END)
        stream.seek(at)
        return max(end - at, 0)
    return None


def _parse(message, body, caught=None):
    # The C++ runtime's verdict on one record. ParseFromString stops at an
    # end-group tag or a tag 0 and, in the C++ backend, says so only in a
    # RuntimeWarning (the count it returns includes that tag when it is the
    # last); the runtime refuses such a record, and one that lacks a
    # required field. `caught` is the list of a catch_warnings(record=True)
    # that records every RuntimeWarning already, to spare one per record.
    if caught is None:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", RuntimeWarning)
            return _parse(message, body, caught)
    before = len(caught)
    try:
        consumed = message.ParseFromString(body)
    except _message.DecodeError:
        return False
    if consumed is not None and consumed != len(body):
        return False
    return len(caught) == before and message.IsInitialized()


def _read_varint(data, pos, end):
    # A varint of `data` at `pos`, and the position after it; None when it
    # is cut or longer than ten bytes.
    value = shift = 0
    while pos < end and shift < 70:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        if byte < 0x80:
            return value, pos
        shift += 7
    return None


def _invalid_utf8_field(descriptor, data, pos=0, end=None, group=None):
    """The full name of the first proto3 string field, in wire order, whose
    bytes are not UTF-8: the field the C++ runtime names when that is why a
    record does not parse. None when there is none, or the wire data goes
    wrong before one."""
    from google.protobuf.descriptor import FieldDescriptor as F
    end = len(data) if end is None else end
    strict = descriptor is not None and descriptor.file.syntax == "proto3"
    while pos < end:
        tag = _read_varint(data, pos, end)
        if tag is None:
            return None
        tag, pos = tag
        number, wire = tag >> 3, tag & 7
        if not 0 < number <= 0x1FFFFFFF:
            return None
        field = (descriptor.fields_by_number.get(number)
                 if descriptor is not None else None)
        if wire == 0:
            skipped = _read_varint(data, pos, end)
            if skipped is None:
                return None
            pos = skipped[1]
        elif wire in (1, 5):
            pos += 8 if wire == 1 else 4
        elif wire == 2:
            length = _read_varint(data, pos, end)
            if length is None or length[1] + length[0] > end:
                return None
            start, pos = length[1], length[1] + length[0]
            if field is None:
                continue
            if field.type == F.TYPE_STRING and strict:
                try:
                    bytes(data[start:pos]).decode("utf-8")
                except UnicodeDecodeError:
                    return field.full_name
            elif field.type == F.TYPE_MESSAGE:
                found = _invalid_utf8_field(field.message_type, data, start, pos)
                if found:
                    return found
        elif wire == 3:
            inner = (field.message_type if field is not None
                     and field.type == F.TYPE_GROUP else None)
            found = _invalid_utf8_field(inner, data, pos, end, group=number)
            if not isinstance(found, int):
                return found
            pos = found
        elif wire == 4:
            # The end of the group being walked: where the caller goes on.
            return pos if number == group else None
        else:
            return None
    return None


class _Records:
    """The records of a stream, and where it stands: `record` is the number
    of the record being read (from 1) and `offset` the byte where it
    starts, for a read error's line."""

    __slots__ = ("_read", "_left", "_data", "_pos", "_base", "record",
                 "offset")

    def __init__(self, read, left):
        self._read = read  # read(n): at most n bytes, b"" at the end
        self._left = left  # bytes in the input at the start, or None
        self._data = bytearray()
        self._pos = 0  # next byte to use in _data
        self._base = 0  # offset in the stream of _data[0]
        self.record = 1
        self.offset = 0

    def _fill(self, need):
        # Makes `need` bytes from _pos available if the input has them.
        have = len(self._data) - self._pos
        if have >= need:
            return True
        if self._pos:
            del self._data[:self._pos]
            self._base += self._pos
            self._pos = 0
        while have < need:
            chunk = self._read(_CHUNK)
            if not chunk:
                break
            self._data += chunk
            have += len(chunk)
        return have >= need

    def _fault(self, name, **numbers):
        return StreamError(self.record, self.offset,
                           fault_message(name, **numbers))

    def frame(self):
        """Where the next record's bytes lie in _data (after its prefix),
        the prefix's length and the record's; None at a clean end."""
        data, pos = self._data, self._pos
        self.offset = self._base + pos
        if len(data) - pos < _MAX_PREFIX:
            if not self._fill(1):
                return None
            self._fill(_MAX_PREFIX)
            data, pos = self._data, self._pos
        size = data[pos]
        i = pos + 1
        if size & 0x80:  # most records are shorter than 128 bytes
            size &= 0x7F
            shift = 7
            while True:
                if i == len(data):
                    raise self._fault("prefix_cut")
                byte = data[i]
                i += 1
                size |= (byte & 0x7F) << shift
                if byte < 0x80:
                    break
                shift += 7
                if i - pos == _MAX_PREFIX:
                    raise self._fault("prefix_too_long")
            # A tenth byte above 1 holds bits past the 64th.
            if i - pos == _MAX_PREFIX and data[i - 1] > 1:
                raise self._fault("prefix_over_64_bits")
            if size > MAX_RECORD_SIZE:
                raise self._fault("length_over_limit", length=size,
                                  limit=MAX_RECORD_SIZE)
        prefix = i - pos
        self._pos = i
        if self._left is None:
            if size > MAX_UNSIZED_RECORD_SIZE:
                raise self._fault("length_over_limit", length=size,
                                  limit=MAX_UNSIZED_RECORD_SIZE)
        else:
            # The file's size says at once what a claimed length would cost.
            left = max(self._left - (self._base + i), 0)
            if size > left:
                raise self._fault("past_the_end", length=size, left=left)
        if len(data) - i < size and not self._fill(size):
            raise self._fault("past_the_end", length=size,
                              left=len(self._data) - self._pos)
        start = self._pos
        self._pos = start + size
        return start, prefix, size

    def parse(self, message_type, caught=None):
        """The next record as a new message_type; None at a clean end.
        `caught` as for _parse."""
        framed = self.frame()
        if framed is None:
            return None
        start, prefix, size = framed
        message = message_type()
        if size <= _CHUNK:
            parsed = _parse(message, self._data[start:start + size], caught)
        else:
            # Parsed where it lies: a record of the largest size is not
            # copied.
            with memoryview(self._data) as data:
                with data[start:start + size] as body:
                    parsed = _parse(message, body, caught)
        if not parsed:
            error = self._fault("invalid_record", size=prefix + size)
            field = _invalid_utf8_field(message_type.DESCRIPTOR,
                                        self._data, start, start + size)
            if isinstance(field, str):
                # As the tool, which takes the name from the runtime's log.
                error = StreamError(error.record, error.offset, error.reason +
                                    f": string field {field} is not valid UTF-8")
            raise error
        self.record += 1
        return message


def read_delimited(stream, message_type):
    """Yields each record of a binary stream as a new message_type.

    Reads in chunks of at most 64 KiB, so memory stays bounded by the
    largest record. Raises StreamError, with orvex-meta's reason, where
    orvex-meta refuses the stream: a cut or malformed length prefix, a
    length of 2^31 or more (of more than 64 MiB when the stream is not a
    regular file, whose size would say how much it holds), a length past
    the end of the input, and a record that the C++ runtime does not parse
    (malformed, truncated, ending early at an end-group tag, or lacking a
    required field). Errors of the stream itself come as OSError.
    """
    read = getattr(stream, "read1", None) or stream.read
    records = _Records(read, _bytes_left(stream))
    while True:
        message = records.parse(message_type)
        if message is None:
            return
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

# Linux's own limit on symlink hops in one lookup.
_MAX_SYMLINK_HOPS = 40
_DIR_FLAGS = os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC


class _Refused(OSError):
    """A path that the kernel's rules for sticky folders would refuse."""

    def __init__(self, why):
        super().__init__(errno.EACCES, why)


def _sticky_rule(folder, st):
    # The kernel's rules for sticky folders that others may write to, at
    # their strictest levels, applied here whatever this machine's settings
    # are: what an attacker put there may make the caller write somewhere
    # else, or into a file the attacker can read. The rule that refuses
    # `st` in `folder`, or None.
    if not folder.st_mode & stat.S_ISVTX:
        return None
    if st.st_uid in (os.geteuid(), folder.st_uid):
        return None
    if stat.S_ISLNK(st.st_mode):
        # fs.protected_symlinks=1: world-writable folders only.
        if folder.st_mode & stat.S_IWOTH:
            return "a symlink", "fs.protected_symlinks=1"
    elif stat.S_ISREG(st.st_mode) or stat.S_ISFIFO(st.st_mode):
        # Level 2 of the others: group-writable folders too.
        if folder.st_mode & (stat.S_IWOTH | stat.S_IWGRP):
            if stat.S_ISFIFO(st.st_mode):
                return "a FIFO", "fs.protected_fifos=2"
            return "a file", "fs.protected_regular=2"
    return None


def _refuse_in_sticky_folder(folder, st, shown):
    rule = _sticky_rule(folder, st)
    if rule is not None:
        writable = ("world-writable" if folder.st_mode & stat.S_IWOTH
                    else "group-writable")
        raise _Refused(f"{shown} is {rule[0]} in a sticky {writable} folder, "
                       "owned by neither you nor the folder's owner (refused "
                       f"as with {rule[1]})")


_proc_device = []


def _on_proc(fd):
    # /proc's own links (a descriptor's "pipe:[N]") name no path.
    if not _proc_device:
        try:
            _proc_device.append(os.stat("/proc").st_dev)
        except OSError:
            _proc_device.append(None)
    return os.fstat(fd).st_dev == _proc_device[0]


def _walk(path):
    """Follows `path` as the kernel would for open(2) with O_CREAT, link by
    link (relative links from their own folder, `..` physically), each
    component looked up in the folder reached so far without following a
    link, and the sticky-folder rules applied at every hop and to the final
    node. Returns the folder (an O_PATH descriptor, the caller's to close),
    the final name in it, its lstat (None when it does not exist yet: the
    file to create), and whether that name is one of /proc's links, which
    only the kernel can follow."""
    fd = os.open("/" if path.startswith("/") else ".", _DIR_FLAGS)
    try:
        pending = [p for p in path.split("/") if p not in ("", ".")]
        pending.reverse()  # a stack: the next component last
        walked = "/" if path.startswith("/") else ""
        hops = 0
        while pending:
            part = pending.pop()
            shown = walked + part
            last = not pending
            if part == "..":
                if last:
                    raise OSError(errno.EISDIR, os.strerror(errno.EISDIR))
                st = None
            else:
                try:
                    st = os.stat(part, dir_fd=fd, follow_symlinks=False)
                except FileNotFoundError:
                    if last:
                        return fd, part, None, False
                    raise
            if st is not None and stat.S_ISLNK(st.st_mode):
                _refuse_in_sticky_folder(os.fstat(fd), st, shown)
                hops += 1
                if hops > _MAX_SYMLINK_HOPS:
                    raise OSError(errno.ELOOP, os.strerror(errno.ELOOP))
                link = os.readlink(part, dir_fd=fd)
                if not link:
                    raise OSError(errno.ENOENT, os.strerror(errno.ENOENT))
                if not link.startswith("/") and _on_proc(fd):
                    if last:
                        return fd, part, os.stat(part, dir_fd=fd), True
                    new = os.open(part, _DIR_FLAGS, dir_fd=fd)
                else:
                    pending.extend(reversed(
                        [p for p in link.split("/") if p not in ("", ".")]))
                    if not link.startswith("/"):
                        if not pending:  # a link to its own folder
                            raise OSError(errno.EISDIR, os.strerror(errno.EISDIR))
                        continue
                    new = os.open("/", _DIR_FLAGS)
                    shown = ""
                    if not pending:
                        raise OSError(errno.EISDIR, os.strerror(errno.EISDIR))
            elif last:
                _refuse_in_sticky_folder(os.fstat(fd), st, shown)
                return fd, part, st, False
            else:
                # O_NOFOLLOW: a link that took the folder's place since the
                # lookup fails here instead of being followed unchecked.
                new = os.open(part, _DIR_FLAGS | os.O_NOFOLLOW, dir_fd=fd)
            walked = shown + "/"
            os.close(fd)
            fd = new
        raise OSError(errno.EISDIR, os.strerror(errno.EISDIR))
    except BaseException:
        os.close(fd)
        raise


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _write_in_place(folder, name, existing, data):
    # The data is whole already, so only a failing disk leaves the file cut.
    fd = os.open(name, os.O_WRONLY | os.O_NOFOLLOW | os.O_NOCTTY | os.O_CLOEXEC,
                 dir_fd=folder)
    try:
        st = os.fstat(fd)
        if (st.st_dev, st.st_ino) != (existing.st_dev, existing.st_ino):
            raise OSError(errno.EAGAIN, os.strerror(errno.EAGAIN))
        os.ftruncate(fd, 0)
        _write_all(fd, data)
    finally:
        os.close(fd)


@contextlib.contextmanager
def _removed_on_signal(folder, temp):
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
        if temp[0] is not None:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(temp[0], dir_fd=folder)
        for signum, old in previous.items():
            signal.signal(signum, old)
    if caught:
        signal.signal(caught[0], signal.SIG_DFL)
        os.kill(os.getpid(), caught[0])
        sys.exit(128 + caught[0])  # only if the signal is blocked


def _create_temporary(folder, name, mode):
    # ".NAME.XXXXXX" beside the target, as orvex-meta names it, made with
    # O_EXCL in the folder that the walk reached.
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    base = "." + name[:255 - 8] + "."
    for _ in range(100):
        temp = base + "".join(letters[b % len(letters)] for b in os.urandom(6))
        try:
            return os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL |
                           os.O_NOFOLLOW | os.O_NOCTTY | os.O_CLOEXEC, mode,
                           dir_fd=folder), temp
        except FileExistsError:
            continue
    raise OSError(errno.EEXIST, os.strerror(errno.EEXIST))


def _attributes(where):
    # Extended attributes (ACLs included: the system.posix_acl_* ones) by
    # name. A file capability is left out: the kernel removes it on any
    # write, and a copy must not give it back.
    try:
        names = os.listxattr(where)
    except OSError as err:
        if err.errno == errno.ENOTSUP:
            return {}
        raise
    values = {}
    for name in names:
        if name == "security.capability":
            continue
        try:
            values[name] = os.getxattr(where, name)
        except OSError as err:
            if err.errno != errno.ENODATA:  # removed in between
                raise
    return values


def _keep_attributes(fd, existing, old):
    # The new file gets the old one's owner, group, extended attributes and
    # mode, as cp --preserve=all gives them; `old` names the old file.
    # Set-id bits stay only where the kernel would keep them on a write by
    # this caller, who lacks CAP_FSETID unless root.
    made = os.fstat(fd)
    if (made.st_uid, made.st_gid) != (existing.st_uid, existing.st_gid):
        os.fchown(fd, existing.st_uid, existing.st_gid)
    wanted = _attributes(old)
    present = _attributes(fd)
    for name, value in wanted.items():
        if present.get(name) != value:
            os.setxattr(fd, name, value)
    for name in present:
        # One the new file got from its folder (a default ACL) but the old
        # one did not have would widen or narrow access.
        if name not in wanted:
            os.removexattr(fd, name)
    mode = existing.st_mode & 0o7777
    if os.geteuid() != 0:
        mode &= ~stat.S_ISUID
        if mode & stat.S_IXGRP:
            mode &= ~stat.S_ISGID
    os.fchmod(fd, mode)


def _replace(folder, name, existing, data):
    # A temporary file beside the target, renamed over it once whole and
    # synced. Returns False when the old file's owner, group or attributes
    # cannot be given to a new one (someone else's file, run as not-root):
    # writing it in place keeps them, as > would.
    try:
        fd, temp = _create_temporary(folder, name,
                                     0o600 if existing is not None else 0o666)
    except PermissionError:
        if existing is None:
            raise
        return False  # no temporary file in this folder: > writes in place
    names = [temp]
    with _removed_on_signal(folder, names):
        try:
            if existing is not None:
                old = os.open(name, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC,
                              dir_fd=folder)
                try:
                    if os.fstat(old).st_ino != existing.st_ino:
                        raise OSError(errno.EAGAIN, os.strerror(errno.EAGAIN))
                    # An O_PATH descriptor's attributes are read through
                    # its /proc name.
                    _keep_attributes(fd, existing, f"/proc/self/fd/{old}")
                except OSError as err:
                    if err.errno in (errno.EPERM, errno.EACCES, errno.ENOTSUP):
                        os.close(fd)
                        fd = None
                        return False
                    raise
                finally:
                    os.close(old)
            _write_all(fd, data)
            os.fsync(fd)
        finally:
            if fd is not None:
                os.close(fd)
        os.rename(temp, name, src_dir_fd=folder, dst_dir_fd=folder)
        names[0] = None
    # The rename itself is durable only once the folder is synced.
    sync = os.open(".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC,
                   dir_fd=folder)
    try:
        os.fsync(sync)
    except OSError as err:
        if err.errno != errno.EINVAL:
            raise
    finally:
        os.close(sync)
    return True


def write_file(path, data):
    """Writes `data` to `path` as orvex-meta writes -o: "-" and a path to
    standard output itself are standard output; a regular file (through its
    links) is replaced by renaming a temporary file from the same folder over
    it, keeping its mode, ACL and extended attributes (and, for root, its
    owner and group), and refused when the user could not open it for
    writing; a device or FIFO is written in place, never replaced. A file
    whose owner, group or attributes the replacement could not keep
    (someone else's, run as not-root), or one in a folder where no
    temporary file can be made, is written in place, as > would.

    Every component of the path is looked up without following links, and
    a link, file or FIFO in a sticky folder that others may write is
    refused unless the caller or the folder's owner owns it: the kernel's
    protected_symlinks, protected_regular and protected_fifos rules at
    their strictest, whatever this machine's settings."""
    if path == "-":
        _write_all(sys.stdout.fileno(), data)
        return
    # A path to standard output itself (/dev/stdout) is written through the
    # descriptor, which works for a pipe too.
    try:
        named, out = os.stat(path), os.fstat(1)
        if (named.st_dev, named.st_ino) == (out.st_dev, out.st_ino):
            _write_all(1, data)
            return
    except OSError:
        pass
    folder, name, existing, kernel_link = _walk(path)
    try:
        if kernel_link:
            # A descriptor named through /proc (/dev/fd/3): what it is open
            # on is written in place, as > would.
            fd = os.open(name, os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC,
                         dir_fd=folder)
            try:
                if stat.S_ISREG(os.fstat(fd).st_mode):
                    os.ftruncate(fd, 0)
                _write_all(fd, data)
            finally:
                os.close(fd)
            return
        if existing is not None:
            mode = existing.st_mode
            if stat.S_ISDIR(mode):
                raise OSError(errno.EISDIR, os.strerror(errno.EISDIR))
            if stat.S_ISSOCK(mode):
                raise OSError(errno.ENXIO, "a socket")
            if not stat.S_ISREG(mode):
                # Devices and FIFOs are written where they are.
                fd = os.open(name, os.O_WRONLY | os.O_NOFOLLOW | os.O_NOCTTY |
                             os.O_CLOEXEC, dir_fd=folder)
                try:
                    if stat.S_ISREG(os.fstat(fd).st_mode):
                        raise OSError(errno.EAGAIN, os.strerror(errno.EAGAIN))
                    _write_all(fd, data)
                finally:
                    os.close(fd)
                return
            # rename() needs only the folder's write permission; > needs the
            # file's, which is what the user is allowed to do.
            if not os.access(name, os.W_OK, dir_fd=folder, effective_ids=True,
                             follow_symlinks=False):
                raise OSError(errno.EACCES, os.strerror(errno.EACCES))
            # A new file would be the user's: only root can give it away.
            if os.geteuid() != 0 and existing.st_uid != os.geteuid():
                _write_in_place(folder, name, existing, data)
                return
        if not _replace(folder, name, existing, data):
            _write_in_place(folder, name, existing, data)
    finally:
        os.close(folder)


# ---------------------------------------------------------------------------
# The program

_COMMANDS = ("decode", "plot")
# orvex-meta writes standard output in blocks of whole records.
_FLUSH_SIZE = 1 << 16


_NAMED_ESCAPES = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def _quote(text):
    # A path or a word from the command line may hold anything, and a
    # terminal obeys the control characters it is sent: as orvex-meta
    # quotes them, C0 and C1 controls and DEL become C escapes (\n, \r, \t
    # by name, others as octal bytes, \033 for ESC), and so does a byte that
    # is not UTF-8 (a surrogate escape here). A backslash stays, so that
    # quoting twice changes nothing.
    out = []
    for char in text:
        code = ord(char)
        if char in _NAMED_ESCAPES:
            out.append(_NAMED_ESCAPES[char])
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\{code:03o}")
        elif 0x80 <= code <= 0x9F:
            out.extend(f"\\{byte:03o}" for byte in char.encode("utf-8"))
        elif 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\{code - 0xDC00:03o}")
        else:
            out.append(char)
    return "".join(out)


def _fail(what, status=_EXIT_BAD_INPUT):
    print(_quote(f"{PROGRAM}: {what}"), file=sys.stderr)
    return status


def _nearest(word, candidates):
    import difflib
    return difflib.get_close_matches(word, candidates, n=1, cutoff=0.6)


class _Parser(argparse.ArgumentParser):
    """argparse, with the misspelled option named and the nearest spelling
    suggested."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(_EXIT_USAGE, _quote(f"{self.prog}: error: {message}") + "\n")

    def options(self):
        return [o for action in self._actions for o in action.option_strings]

    def check_options(self, words):
        # Before argparse parses: a misspelled option would otherwise be
        # hidden behind the missing one it was meant to be, or taken for
        # a value.
        taking = {o for action in self._actions if action.nargs != 0
                  for o in action.option_strings}
        options = self.options()
        after_option = False
        for word in words:
            if word == "--":
                return
            if after_option or not word.startswith("-") or word == "-":
                after_option = False
                continue
            name = word.split("=", 1)[0]
            prefixed = [o for o in options if o.startswith(name)]
            if name in options:
                option = name
            elif name.startswith("--") and len(prefixed) == 1:
                option = prefixed[0]  # argparse takes a unique prefix
            elif not name.startswith("--") and name[:2] in options:
                continue  # -oOUT
            else:
                self.unrecognized([word])
            after_option = option in taking and "=" not in word

    def unrecognized(self, words):
        word = words[0]
        if not word.startswith("-") or word == "-":
            self.error(f"unrecognized argument '{word}'")
        guess = _nearest(word.split("=", 1)[0], self.options())
        hint = f"; did you mean '{guess[0]}'?" if guess else ""
        self.error(f"unrecognized option '{word}'{hint}")


def _parser():
    parser = _Parser(
        prog="orvex_stream.py",
        description="Prints or plots a delimited stream of records. TYPE is a "
                    "full type name or an alias: " + ", ".join(_record_names()))
    commands = parser.add_subparsers(dest="command", required=True,
                                     parser_class=_Parser)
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
    return parser, {"decode": decode, "plot": plot}


class _Failure(Exception):
    pass


class _Input:
    """FILE, or standard input for "-", read through its descriptor as
    orvex-meta reads it: a read error (a folder, a closed descriptor) is a
    read error of the record being read, and a pipe's records come as
    they arrive."""

    def __init__(self, path):
        if path == "-":
            self.name, self.fd, self.owned = "standard input", 0, False
        else:
            self.name, self.owned = path, True
            try:
                self.fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
            except OSError as err:
                raise _Failure(f"cannot open {path}: {err.strerror}") from None
        left = None
        try:
            st = os.fstat(self.fd)
            if stat.S_ISREG(st.st_mode):
                left = max(st.st_size - os.lseek(self.fd, 0, os.SEEK_CUR), 0)
        except OSError:
            pass  # the read says why
        self.records = _Records(lambda n: os.read(self.fd, n), left)

    def close(self):
        if self.owned:
            os.close(self.fd)

    def failed(self, err, label, written):
        where = f"record {self.records.record} (byte {self.records.offset})"
        return _fail(f"{label}{where}: cannot read {self.name}: "
                     f"{err.strerror}{written}")


class _WriteError(Exception):
    pass


class _Output:
    """Standard output as orvex-meta writes it: records buffered whole and
    written in blocks, and a count of the records that got out, for the
    line of a run that fails half-way."""

    __slots__ = ("buffer", "_ends", "written", "broken_pipe")

    def __init__(self):
        self.buffer = bytearray()
        self._ends = []
        self.written = 0
        self.broken_pipe = False

    def end_record(self):
        self._ends.append(len(self.buffer))
        if len(self.buffer) >= _FLUSH_SIZE:
            self.flush()

    def flush(self):
        done = 0
        try:
            with memoryview(self.buffer) as view:
                while done < len(view):
                    done += os.write(1, view[done:])
        except OSError as err:
            # Where SIGPIPE is blocked, a reader that went away is no error
            # worth a line, as for orvex-meta.
            self.broken_pipe = err.errno == errno.EPIPE
            raise _WriteError(err.strerror) from None
        finally:
            self.written += sum(1 for end in self._ends if end <= done)
            self.buffer.clear()
            self._ends.clear()


def _written(count):
    return f"; {count} record{'' if count == 1 else 's'} written"


def _decode(args, message_type):
    from google.protobuf import json_format, text_format

    label = message_type.DESCRIPTOR.full_name + ": "
    source = _Input(args.file)
    out = _Output()
    # One record of the parser's warnings for the whole run (see _parse).
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", RuntimeWarning)
        try:
            while True:
                record = source.records.parse(message_type, caught)
                if record is None:
                    break
                if args.json:
                    line = json.dumps(json_format.MessageToDict(record),
                                      ensure_ascii=False, separators=(",", ":"))
                else:
                    line = text_format.MessageToString(
                        record, as_one_line=True, print_unknown_fields=True)
                out.buffer += line.encode("utf-8")
                out.buffer.append(0x0A)
                out.end_record()
            out.flush()
        except _WriteError as err:
            if out.broken_pipe:
                return _EXIT_BAD_INPUT
            return _fail(f"cannot write standard output: {err}"
                         + _written(out.written))
        except (StreamError, OSError) as err:
            # What came before the bad record is out first, as for the tool.
            with contextlib.suppress(_WriteError):
                out.flush()
            if out.broken_pipe:
                return _EXIT_BAD_INPUT
            if isinstance(err, StreamError):
                return _fail(label + str(err) + _written(out.written))
            return source.failed(err, label, _written(out.written))
        finally:
            source.close()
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
    if form == "png" and args.output == "-" and os.isatty(1):
        return _fail("refusing to write PNG to a terminal; use -o OUT.png or "
                     "redirect standard output")
    try:
        import matplotlib  # noqa: F401
    except ImportError as err:
        return _fail(f"plot needs matplotlib ({err}); install python3-matplotlib "
                     "and run /usr/bin/python3")
    source = _Input(args.file)
    label = descriptor.full_name + ": "

    def records():
        while True:
            record = source.records.parse(message_type)
            if record is None:
                return
            yield record

    try:
        figure = plot_figure(records(), fields,
                             title=f"{descriptor.full_name}: {source.name}")
    except StreamError as err:
        return _fail(label + str(err))
    except OSError as err:
        return source.failed(err, label, "")
    finally:
        source.close()
    data = render_figure(figure, form)
    shown = "standard output" if args.output == "-" else args.output
    try:
        write_file(args.output, data)
    except OSError as err:
        if err.errno == errno.EPIPE:
            return _EXIT_BAD_INPUT
        return _fail(f"cannot write {shown}: {err.strerror}")
    return 0


def _unknown_type(name):
    known = [alias for _, _, alias in _read_table(_RECORDS_FILE, 3)]
    known += [full for _, full, _ in _read_table(_RECORDS_FILE, 3)]
    what = f"unknown type '{name}' (known: {', '.join(_record_names())})"
    guess = _nearest(name, known)
    if guess:
        what += f"; did you mean '{guess[0]}'?"
    elif _nearest(name, _COMMANDS):
        what += f"; did you mean the command '{_nearest(name, _COMMANDS)[0]}'?"
    return _fail(what, _EXIT_USAGE)


def main(argv=None):
    # A reader that stopped early (| head) ends the program quietly by
    # SIGPIPE, as it ends orvex-meta and cat; Python ignores it by default.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    # Ctrl-C ends it as it ends them, by the signal, with no traceback; an
    # ignored SIGINT (a background job) stays ignored.
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    argv = list(sys.argv[1:] if argv is None else argv)
    # The command is optional: orvex_stream.py [--json] TYPE [FILE] decodes.
    if argv and argv[0] not in _COMMANDS + ("-h", "--help"):
        argv.insert(0, "decode")
    parser, commands = _parser()
    if not argv or argv[0] not in commands:
        parser.parse_args(argv)  # help, or what is missing: it exits
    command = commands[argv[0]]
    command.check_options(argv[1:])
    # Options may come before, between or after TYPE and FILE.
    args, extra = command.parse_known_intermixed_args(argv[1:])
    args.command = argv[0]
    message_type = message_class(args.type)
    if message_type is None:
        return _unknown_type(args.type)
    if extra:
        commands[args.command].unrecognized(extra)
    try:
        if args.command == "plot":
            return _plot(args, message_type)
        return _decode(args, message_type)
    except _Failure as err:
        return _fail(str(err))


if __name__ == "__main__":
    sys.path.insert(0, _HERE)
    sys.exit(main())
