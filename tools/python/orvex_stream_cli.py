# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""The program behind orvex_stream.py: prints a stream one record per line,
in the text form or as JSON Lines, as `orvex-meta decode --delimited` prints
it, and plots numeric fields against the record number:

    orvex_stream.py [decode] [--json] TYPE [FILE]
    orvex_stream.py plot TYPE [FILE] --fields isoSpeed,expoTime -o ae.svg

TYPE is a full type name or the alias orvex-meta takes (frame, zoomrect,
session). Failures are one line in the tool's words, with its statuses.
"""

import argparse
import contextlib
import errno
import json
import os
import signal
import stat
import sys
import warnings

from orvex_output import write_file
from orvex_plot import check_fields, plot_figure, render_figure
from orvex_stream import (StreamError, _Records, _record_list, _record_names,
                          message_class)

PROGRAM = "orvex_stream"
_EXIT_BAD_INPUT = 1
_EXIT_USAGE = 2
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
        check_fields(descriptor, fields)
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
    known = [alias for _, _, alias in _record_list()]
    known += [full for _, full, _ in _record_list()]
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
    sys.exit(main())
