# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause

"""write_file: -o of `orvex_stream.py plot`, written as orvex-meta writes -o."""

import contextlib
import errno
import os
import signal
import stat
import sys

__all__ = ["write_file"]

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
