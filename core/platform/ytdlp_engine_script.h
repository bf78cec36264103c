#pragma once

// The Python side of the in-process yt-dlp engine, run once in the embedded
// interpreter when it starts. It defines three functions:
//
//   load(module, function, search_path) -> (entry point, "") or (None, reason)
//   version(module) -> (version text, "") or ("", reason)
//   run(entry, argv, folder) -> (status, stdout bytes, stderr bytes, failure)
//
// run() gives every run two fresh buffers as sys.stdout and sys.stderr (text
// streams over bytes, so that writers of text and of sys.stdout.buffer both
// land in them, in order) and turns every ending of the entry point into a
// status: SystemExit with an int is that int, without a code 0, with anything
// else 1 (its text goes to standard error, as the interpreter would print it);
// a normal return is its value (None is 0); any other exception is status 1
// with its text as failure, for the caller to append to standard error. The
// entry point runs in an empty context, so no context variable set by one run
// is seen by the next. A folder, when given, is the current folder for the
// run and the previous one comes back afterwards.
//
// A run can be stopped from another thread (the program is ending):
//
//   stop(stopped) -> True marks the engine stopped and breaks what the
//             running entry point waits on: every socket it opened is shut
//             down and every child process it started is killed; False lets
//             runs start again (tests)
//   finish() -> puts the standard streams and the current folder of a run
//               back, should a stop have cut its own clean-up short
//
// The caller then raises Stopped in the running thread (an asynchronous
// exception, which yt-dlp lets through: it is no Exception nor a
// KeyboardInterrupt), and every later run ends at once with status 1.

namespace tunwick {

inline constexpr const char YTDLP_ENGINE_SCRIPT[] = R"PY(
import contextvars
import importlib
import io
import os
import socket
import subprocess
import sys
import threading
import traceback
import weakref


class Stopped(BaseException):
    pass


_STOPPED_TEXT = 'ERROR: stopped: Tunwick is ending the run'
_stopped = False
_guard = threading.Lock()
_sockets = weakref.WeakSet()
_children = weakref.WeakSet()
_saved = None


def _end_socket(sock):
    try:
        # The plain socket's own shutdown: a TLS socket's would touch its
        # state, which the waiting thread still uses.
        socket.socket.shutdown(sock, socket.SHUT_RDWR)
    except BaseException:
        pass


def _end_child(child):
    try:
        if child.poll() is None:
            child.kill()
    except BaseException:
        pass


# Every socket and child process made from now on is known, so that stop()
# can break a wait on it; one made after the stop is ended at once.
def _tracked(cls, where, end):
    original = cls.__init__

    def __init__(self, *args, **kwargs):
        original(self, *args, **kwargs)
        with _guard:
            where.add(self)
            stopped = _stopped
        if stopped:
            end(self)
            raise Stopped()

    cls.__init__ = __init__


_tracked(socket.socket, _sockets, _end_socket)
_tracked(subprocess.Popen, _children, _end_child)


def stop(stopped=True):
    global _stopped
    with _guard:
        _stopped = stopped
        if not stopped:
            return
        sockets = list(_sockets)
        children = list(_children)
    for sock in sockets:
        _end_socket(sock)
    for child in children:
        _end_child(child)


def finish():
    global _saved
    if _saved is None:
        return
    streams, folder = _saved
    _saved = None
    sys.stdout, sys.stderr = streams
    if folder is not None:
        try:
            os.chdir(folder)
        except OSError:
            pass


def _reason(error):
    return ''.join(traceback.format_exception_only(type(error), error)).strip()


def load(module_name, function_name, search_path):
    try:
        if search_path and search_path not in sys.path:
            sys.path.insert(0, search_path)
        module = importlib.import_module(module_name)
        entry = getattr(module, function_name)
        if not callable(entry):
            raise TypeError(f'{module_name}.{function_name} is not callable')
    except BaseException as error:
        return None, _reason(error)
    # yt-dlp renames the calling thread (the process, on the main thread) to
    # "yt-dlp"; a guest leaves its host's name alone.
    if callable(getattr(module, 'setproctitle', None)):
        module.setproctitle = lambda title: None
    return entry, ''


def version(module_name):
    try:
        return str(importlib.import_module(module_name + '.version').__version__), ''
    except BaseException:
        pass
    try:
        return str(sys.modules[module_name].__version__), ''
    except BaseException as error:
        return '', _reason(error)


class _Buffer(io.BytesIO):
    # A run that closes its standard streams must not lose what they hold.
    def close(self):
        pass


def _stream(errors):
    return io.TextIOWrapper(_Buffer(), encoding='utf-8', errors=errors, newline='\n',
                            write_through=True)


def _contents(stream):
    try:
        stream.flush()
    except BaseException:
        pass
    return stream.buffer.getvalue()


def run(entry, argv, folder):
    global _saved
    if _stopped:
        return 1, b'', _STOPPED_TEXT.encode() + b'\n', None
    out = _stream('surrogateescape')
    err = _stream('backslashreplace')
    streams = sys.stdout, sys.stderr
    previous_folder = None
    _saved = streams, None
    try:
        if folder is not None:
            previous_folder = os.getcwd()
            _saved = streams, previous_folder
            os.chdir(folder)
        sys.stdout, sys.stderr = out, err
        try:
            result = contextvars.Context().run(entry, list(argv))
        except SystemExit as request:
            code = request.code
            if code is None:
                status = 0
            elif isinstance(code, int):
                status = code
            else:
                status = 1
                err.write(f'{code}\n')
        else:
            status = 0 if result is None else result if isinstance(result, int) else 1
        failure = None
    except Stopped:
        status = 1
        failure = _STOPPED_TEXT
    except BaseException as error:
        status = 1
        failure = str(error) or type(error).__name__
    finally:
        sys.stdout, sys.stderr = streams
        if previous_folder is not None:
            try:
                os.chdir(previous_folder)
            except OSError:
                pass
        _saved = None
    if _stopped and failure is None:
        # A stop that yt-dlp turned into an error of its own is still a stop.
        status = status or 1
        failure = _STOPPED_TEXT
    return status, _contents(out), _contents(err), failure
)PY";

} // namespace tunwick
