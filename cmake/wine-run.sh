#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine in
# the given prefix, quietly.
#
# The first run creates the prefix. Tests start many Wine programs at once,
# and a program started while another is still setting up a new prefix can
# die before it runs; so the set-up is done once, under a lock, and finished
# (wineserver -w) before any program of ours starts. The set-up also turns
# the crash debugger off: a program that crashes ends with the exception's
# code, rather than printing a debugger's dump and ending with another.
prefix=$1
shift
WINEPREFIX=$prefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
if command -v wine64 >/dev/null 2>&1; then
    wine=wine64
elif [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
else
    wine=wine
fi
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
ready=$prefix/.vendrix-ready-2
if [ ! -f "$ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$ready" ]; then
            "$wine" wineboot --init >/dev/null 2>&1
            "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ \
                /d '' /f >/dev/null 2>&1
            "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ \
                /d 1 /f >/dev/null 2>&1
            "$server" -w
            touch "$ready"
        fi
    ) 9>"$prefix.lock"
fi
# The Wine server and the system processes it keeps (services, explorer,
# winedevice) hold open the output of the program that started them until
# they end: a test reading that program's output would wait for the whole
# server's life, up to its own time limit when other tests keep the server
# busy. So they are started here, without our output, and kept 30 seconds
# past the last program, by the first of several runs at once. (flock -o:
# the server must not hold the lock. And no copy of this shell, which has the
# program's arguments, runs beside it: a test that waits for the program's
# processes by their arguments would take the copy for the program.)
flock -o "$prefix.lock" sh -c '
    if "$1" -p30 </dev/null >/dev/null 2>&1; then
        "$2" cmd /c exit </dev/null >/dev/null 2>&1
    fi' wine-run "$server" "$wine"
exec "$wine" "$@"
