# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""Plots of record streams: numeric fields against the record number, for
`orvex_stream.py plot` and for scripts (needs Debian's python3-matplotlib,
imported only when a figure is drawn)."""

import io
import math

__all__ = ["check_fields", "field_value", "plot_figure", "render_figure"]

# The ids of an SVG's elements derive from it: the same picture on every run,
# and the same bytes as before plotting had a module of its own.
_SALT = "orvex_stream"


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


def check_fields(descriptor, fields):
    """Raises ValueError naming the first of `fields` (paths) that is not a
    numeric field of the type, with the list of those that are."""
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
    settings = {"path.simplify": False, "svg.hashsalt": _SALT,
                "svg.fonttype": "none"}
    metadata = {"Date": None} if form == "svg" else {"Software": None}
    with matplotlib.rc_context(settings):
        figure.savefig(out, format=form, metadata=metadata)
    return out.getvalue()
