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

namespace tunwick {

inline constexpr const char YTDLP_ENGINE_SCRIPT[] = R"PY(
import contextvars
import importlib
import io
import os
import sys
import traceback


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
    out = _stream('surrogateescape')
    err = _stream('backslashreplace')
    streams = sys.stdout, sys.stderr
    previous_folder = None
    try:
        if folder is not None:
            previous_folder = os.getcwd()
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
    return status, _contents(out), _contents(err), failure
)PY";

} // namespace tunwick
