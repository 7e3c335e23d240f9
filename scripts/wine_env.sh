# Sourced by the scripts that run Windows programs: a private Wine prefix on a
# private Xvfb display, both ended by this shell when it exits, also on failure.
#   KIT_BUILD    build root (default: <repo>/build); the prefix lives in it
#   KIT_DISPLAY  display number to use (default: the first free one from 90)
# It exports WINEPREFIX (the prefix every program runs in) and KIT_WINE_TEMPLATE
# (a prefix that nothing runs in, for a test to copy into a prefix of its own).

KIT_ROOT=${KIT_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
export WINEPREFIX="$KIT_BUILD/wineprefix" WINEARCH=win64 WINEDEBUG=-all
export KIT_WINE_TEMPLATE="$KIT_BUILD/wineprefix-template"
export WINEDLLOVERRIDES="mscoree,mshtml="
KIT_XVFB_PID=""
KIT_WINESERVER_UP=""

kit_wine_down() {
  if [ -n "$KIT_WINESERVER_UP" ]; then
    wineserver -k >/dev/null 2>&1 || true
    KIT_WINESERVER_UP=""
  fi
  if [ -n "$KIT_XVFB_PID" ]; then
    kill "$KIT_XVFB_PID" >/dev/null 2>&1 || true
    wait "$KIT_XVFB_PID" 2>/dev/null || true
    KIT_XVFB_PID=""
  fi
}

kit_free_display() {
  local n=${KIT_DISPLAY:-90}
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  echo "$n"
}

# The prefix's first set-up, done once per build root: wineboot, the keys and
# fonts every run needs. Its wineserver is not persistent, so that it ends
# with the last program and writes the registry out before the copy is made.
kit_make_prefix() { # folder
  local prefix=$1
  rm -rf "$prefix"
  mkdir -p "$prefix"
  WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1
  WINEPREFIX=$prefix wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  WINEPREFIX=$prefix wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  cp /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -w
  touch "$prefix/.kit_ready"
}

kit_wine_up() {
  trap kit_wine_down EXIT
  trap 'exit 130' INT TERM
  local n try i
  n=$(kit_free_display)
  # Another suite that starts at the same moment may take the same number:
  # then this Xvfb ends at once, and the display that answers is the other
  # suite's. Only a display that our own Xvfb serves is taken.
  for try in $(seq 1 20); do
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$KIT_BUILD/xvfb.log" 2>&1 &
    KIT_XVFB_PID=$!
    export DISPLAY=":$n"
    for i in $(seq 1 100); do
      kill -0 "$KIT_XVFB_PID" 2>/dev/null || break
      xdpyinfo >/dev/null 2>&1 && break
      sleep 0.1
    done
    # The lock file holds the pid of the server that won the number.
    kill -0 "$KIT_XVFB_PID" 2>/dev/null && xdpyinfo >/dev/null 2>&1 &&
      [ "$(tr -dc 0-9 <"/tmp/.X$n-lock" 2>/dev/null)" = "$KIT_XVFB_PID" ] && break
    kill "$KIT_XVFB_PID" 2>/dev/null || true
    wait "$KIT_XVFB_PID" 2>/dev/null || true
    KIT_XVFB_PID=
    n=$(KIT_DISPLAY=$((n + 1)) kit_free_display)
  done
  [ -n "$KIT_XVFB_PID" ] || { echo "wine_env: Xvfb did not start (last tried :$n)" >&2; return 1; }
  # Two prefixes: the template, which no program ever runs in once it is made,
  # and the shared one that the tests run in. A test that needs a prefix of its
  # own copies the template: the shared prefix is written by the tests that run
  # beside it (their temporary folders, the registry), so a copy of it could
  # catch files half made or gone, and hard links into it would give the files
  # that other tests write a second link.
  if [ ! -f "$KIT_WINE_TEMPLATE/.kit_ready" ]; then
    echo "wine_env: creating the Wine prefix template in $KIT_WINE_TEMPLATE"
    kit_make_prefix "$KIT_WINE_TEMPLATE"
  fi
  if [ ! -f "$WINEPREFIX/.kit_ready" ]; then
    echo "wine_env: creating the Wine prefix in $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    cp -a "$KIT_WINE_TEMPLATE" "$WINEPREFIX"
  fi
  wineserver -p
  KIT_WINESERVER_UP=1
  # The first Wine program of a session starts the prefix's services, and they
  # inherit its standard handles: started under a test runner's pipe they keep
  # that pipe open, and the runner waits for them until its time limit.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
