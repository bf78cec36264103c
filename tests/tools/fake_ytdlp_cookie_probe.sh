#!/bin/sh
# A stand-in for yt-dlp in the cookie test. The main probe is the run that
# carries "-s"; any other run is the account probe. Each answers with the exit
# status, standard output and standard error given in the environment, after
# an optional pause (used to run into the time-out). Every run appends its
# arguments, joined by "|", to FAKE_COOKIE_LOG.
kind=ACCOUNT
for arg in "$@"; do
    if [ "$arg" = "-s" ]; then
        kind=MAIN
    fi
done
if [ -n "$FAKE_COOKIE_LOG" ]; then
    (IFS='|'; printf '%s\n' "$*") >> "$FAKE_COOKIE_LOG"
fi
eval "rc=\${FAKE_COOKIE_${kind}_RC:-0}"
eval "out=\${FAKE_COOKIE_${kind}_OUT:-}"
eval "err=\${FAKE_COOKIE_${kind}_ERR:-}"
eval "pause=\${FAKE_COOKIE_${kind}_SLEEP:-}"
if [ -n "$pause" ]; then
    exec sleep "$pause"
fi
printf '%s' "$out"
printf '%s' "$err" >&2
exit "$rc"
