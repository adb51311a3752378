# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""write_file: where `orvex_stream.py plot -o` writes, and how.

Its rules are its own, narrower than orvex-meta's -o, and stated in the
manual's "Python on the host" (plot -o): a new file, or a regular file of
the caller's own, reached through no symbolic link and replaced whole.
Whatever they do not cover is refused, so that nothing here has to know
the rules that let the tool write through links, into devices or into
other users' files; `-o -` with a shell redirection does those.
"""

import contextlib
import errno
import os
import signal
import stat
import sys

__all__ = ["write_file"]

_DIR_FLAGS = os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC
_ADVICE = "use -o - and redirect standard output"


class _Refused(OSError):
    """A path outside the rules: its reason names the node and the rule."""

    def __init__(self, why):
        super().__init__(errno.EACCES, f"{why}; {_ADVICE}")


def _is_standard_output(path):
    # /dev/stdout and the like: written through the descriptor, which the
    # caller opened already, so no path is opened at all.
    try:
        named, out = os.stat(path), os.fstat(1)
    except OSError:
        return False
    return (named.st_dev, named.st_ino) == (out.st_dev, out.st_ino)


def _walk(path):
    """The folder that holds the last component of `path` (an O_PATH
    descriptor, the caller's to close) and that component's name. Each
    folder on the way is looked up in the one reached so far and opened
    with O_NOFOLLOW, so a link is refused wherever it is, also one that
    replaced a folder after its lookup."""
    *folders, name = path.split("/")
    if name in ("", ".", ".."):
        raise OSError(errno.EISDIR, os.strerror(errno.EISDIR))
    absolute = path.startswith("/")
    fd = os.open("/" if absolute else ".", _DIR_FLAGS)
    walked = "/" if absolute else ""
    try:
        for part in folders:
            if part in ("", "."):
                continue
            shown = walked + part
            if stat.S_ISLNK(os.stat(part, dir_fd=fd,
                                    follow_symlinks=False).st_mode):
                raise _Refused(f"{shown} is a symbolic link, which -o does "
                               "not follow")
            new = os.open(part, _DIR_FLAGS | os.O_NOFOLLOW, dir_fd=fd)
            os.close(fd)
            fd = new
            walked = shown + "/"
        return fd, name
    except BaseException:
        os.close(fd)
        raise


def _existing(folder, name, path):
    """The lstat of the file that `name` replaces, None for a new one;
    raises where the rules do not let it be replaced."""
    try:
        st = os.stat(name, dir_fd=folder, follow_symlinks=False)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st.st_mode):
        raise _Refused(f"{path} is a symbolic link, which -o does not follow")
    if stat.S_ISDIR(st.st_mode):
        raise OSError(errno.EISDIR, os.strerror(errno.EISDIR))
    if not stat.S_ISREG(st.st_mode):
        raise _Refused(f"{path} is not a regular file")
    if st.st_uid != os.geteuid():
        # A new file would be the caller's, and root's would widen who may
        # write it; > writes another user's file in place, so that is the
        # way for it.
        raise _Refused(f"{path} belongs to another user; -o replaces only "
                       "your own files")
    # rename() needs only the folder's write permission; > needs the
    # file's, which is what the caller is allowed to do.
    if not os.access(name, os.W_OK, dir_fd=folder, effective_ids=True,
                     follow_symlinks=False):
        raise OSError(errno.EACCES, os.strerror(errno.EACCES))
    return st


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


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
    # Extended attributes by name: ACLs (system.posix_acl_*), labels, the
    # user's own.
    try:
        names = os.listxattr(where)
    except OSError as err:
        if err.errno == errno.ENOTSUP:
            return {}
        raise
    values = {}
    for name in names:
        try:
            values[name] = os.getxattr(where, name)
        except OSError as err:
            if err.errno != errno.ENODATA:  # removed in between
                raise
    return values


def _match(fd, folder, name, existing, path):
    # The new file gets the old one's group and permission bits; set-id bits
    # go, as a write takes them away. Its extended attributes (those that it
    # got from the folder: a default ACL, a label) must then be the old
    # file's, or it is refused: copying them is the tool's job, and dropping
    # an ACL could let in someone it kept out.
    if os.fstat(fd).st_gid != existing.st_gid:
        try:
            os.fchown(fd, -1, existing.st_gid)
        except PermissionError:
            raise _Refused(f"{path} has a group that a new file of yours "
                           "cannot get") from None
    os.fchmod(fd, stat.S_IMODE(existing.st_mode)
              & ~(stat.S_ISUID | stat.S_ISGID))
    old = os.open(name, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder)
    try:
        st = os.fstat(old)
        if (st.st_dev, st.st_ino) != (existing.st_dev, existing.st_ino):
            raise OSError(errno.EAGAIN, os.strerror(errno.EAGAIN))
        # An O_PATH descriptor's attributes are read through its /proc name.
        kept = _attributes(f"/proc/self/fd/{old}")
    finally:
        os.close(old)
    got = _attributes(fd)
    differ = sorted(n for n in kept.keys() | got.keys()
                    if kept.get(n) != got.get(n))
    if differ:
        raise _Refused(f"{path}'s extended attributes would differ on its "
                       f"replacement ({', '.join(differ)})")


def write_file(path, data):
    """Writes `data` as `orvex_stream.py plot -o PATH` does, under the rules
    the manual states (Python on the host, plot -o): "-", or a path to
    standard output itself, is standard output; otherwise PATH is a new
    file or a regular file of the caller's own that the caller may write,
    reached through no symbolic link. A temporary file beside it, synced,
    is renamed over it: a new file gets what open(2) gives it there, a
    replaced one its group and permission bits, and its extended attributes
    must come out the same. Anything else raises OSError before PATH is
    touched."""
    if path == "-" or _is_standard_output(path):
        _write_all(1, data)
        return
    folder, name = _walk(path)
    try:
        existing = _existing(folder, name, path)
        try:
            fd, temp = _create_temporary(folder, name,
                                         0o666 if existing is None else 0o600)
        except PermissionError:
            if existing is None:
                raise
            # > would write it in place, which is not among these rules.
            raise _Refused(f"no temporary file can be made beside {path} "
                           "(Permission denied)") from None
        names = [temp]
        with _removed_on_signal(folder, names):
            try:
                if existing is not None:
                    _match(fd, folder, name, existing, path)
                _write_all(fd, data)
                os.fsync(fd)
            finally:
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
    finally:
        os.close(folder)
