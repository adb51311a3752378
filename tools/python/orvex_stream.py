#!/usr/bin/python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Record streams for host-side tools: read and write them.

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

A stream fault is reported in orvex-meta's words, which both take from
stream_faults.tsv beside this file. The plotting functions (orvex_plot.py)
and write_file (orvex_output.py) are importable from here too.

Run as a program (this file, or python3 -m orvex_stream), it is
orvex_stream_cli.py: it prints a stream one record per line, or plots it.
"""

import glob
import importlib
import io
import os
import re
import stat
import sys
import warnings

from google.protobuf import message as _message

__all__ = [
    "StreamError", "read_delimited", "write_delimited", "fault_message",
    "message_class", "field_value", "plot_figure", "render_figure",
    "write_file",
]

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

    for schema, full_name, alias in _record_list():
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


def _record_list():
    """(schema, full type, alias) of every record the SDK lists."""
    return _read_table(_RECORDS_FILE, 3)


def _record_names():
    return [f"{alias} ({full_name})" for _, full_name, alias in _record_list()]



# What this module offered before plotting and -o got modules of their own;
# neither imports matplotlib until a figure is drawn.
from orvex_output import write_file  # noqa: E402
from orvex_plot import field_value, plot_figure, render_figure  # noqa: E402


if __name__ == "__main__":
    sys.path.insert(0, _HERE)
    import orvex_stream_cli
    sys.exit(orvex_stream_cli.main())
