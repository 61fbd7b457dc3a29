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
# past the last program, by the first of several runs at once. (flock -o: the
# server must not hold the lock. And no copy of this shell, which has the
# program's arguments, runs beside it: a test that waits for the program's
# processes by their arguments would take the copy for the program.)
#
# The desktop's process, too, lives past the program that asked for it, and
# it closes a second after its last user: wine-desktop.exe, built beside the
# prefix, holds it open while programs run here. Each program holds a shared
# lock ($prefix.running) for its life; a watcher ends wine-desktop.exe once
# that lock has been free for 30 seconds, or no program has started for an
# hour, and the server then ends as before. $prefix.desktop is held while
# the watcher runs.
keep_desktop='
    "$1" "$2" "$3.desktop-up" &
    keeper=$!
    idle=0
    while kill -0 $keeper 2>/dev/null && [ $idle -lt 30 ]; do
        sleep 1
        if ! flock -n "$3.running" true; then
            idle=0
        elif [ -n "$(find "$3.started" -mmin +60 2>/dev/null)" ]; then
            break
        else
            idle=$((idle + 1))
        fi
    done
    kill $keeper 2>/dev/null'
: >"$prefix.started"
flock -o "$prefix.lock" sh -c '
    if "$1" -p30 </dev/null >/dev/null 2>&1; then
        "$2" cmd /c exit </dev/null >/dev/null 2>&1
    fi
    if [ -f "$3" ] && flock -n "$4.desktop" true; then
        rm -f "$4.desktop-up"
        flock -n -o "$4.desktop" sh -c "$5" wine-desktop "$2" "$3" "$4" </dev/null >/dev/null 2>&1 &
        tries=0
        while [ ! -f "$4.desktop-up" ] && [ $tries -lt 600 ] && kill -0 $! 2>/dev/null; do
            sleep 0.05
            tries=$((tries + 1))
        done
    fi' wine-run "$server" "$wine" "$(dirname "$prefix")/wine-desktop.exe" "$prefix" "$keep_desktop"
exec 8>>"$prefix.running"
flock -s 8
# Without address randomisation where the system allows it: with it, a
# Wine start now and then finds the place of its shared user data taken and
# ends before the program runs (exit code 1, and no word with WINEDEBUG off).
if setarch -R true 2>/dev/null; then
    exec setarch -R "$wine" "$@"
fi
exec "$wine" "$@"
