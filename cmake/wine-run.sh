#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and quiet, for ctest and test
# discovery: wine-run.sh program.exe [arguments...]. The Wine prefix is
# QUILLON_WINEPREFIX (default ~/.cache/quillon/wine), made on first use.
set -euo pipefail
prefix=${QUILLON_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quillon/wine}
wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; } || wine=$(command -v wine || true)
if [ -z "$wine" ]; then
  echo "wine-run.sh: Wine is not installed (Debian: apt-get install wine64)" >&2
  exit 127
fi
# Debian's wine64 comes without Wine's preloader, which keeps the fixed
# addresses Windows needs free. The loader sits at 0x7d000000 and the
# kernel starts its heap anywhere in the gigabyte above it, so about one
# start in two thousand found its heap over the shared user data at
# 0x7ffe0000 and failed ("failed to map the shared user data", status 1).
# Without randomisation the heap starts right after the loader, clear of it.
run_wine=("$wine")
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run_wine=(setarch "$(uname -m)" -R "$wine")
fi
# QUILLON_WINEDEBUG, when set, is Wine's WINEDEBUG (its channels of messages).
export WINEPREFIX=$prefix WINEDEBUG=${QUILLON_WINEDEBUG:--all} WINEARCH=win64
# No window, no menu entries, no offer to install Mono or Gecko.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
# Wine turns the Unix arguments and names into UTF-16 by the locale's
# character set: UTF-8, as the tests write them.
export LC_ALL=C.UTF-8
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  # Several tests may start at once: one of them makes the prefix.
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    # Not the lock's descriptor: Wine's server, started here, would hold
    # it for as long as it runs.
    "${run_wine[@]}" wineboot --init </dev/null >/dev/null 2>&1 9>&-
    # A crashing program ends with its status instead of waiting on a
    # debugger's window.
    "${run_wine[@]}" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Auto /t REG_SZ /d 0 /f </dev/null >/dev/null 2>&1 9>&- || true
    "${run_wine[@]}" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      </dev/null >/dev/null 2>&1 9>&- || true
  fi
  exec 9>&-
fi
exec "${run_wine[@]}" "$@"
