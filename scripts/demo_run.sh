#!/usr/bin/env bash
# Runs the built launcher on a copy of the example kit under Wine.
#   Without DISPLAY: on a private Xvfb; screenshots of the window in English
#   ($KIT_BUILD/demo.png) and in French ($KIT_BUILD/demo-fr.png), a Save, then
#   the launcher is closed and the script ends.
#   With DISPLAY: the window opens on that display and stays until the user
#   closes it (a screenshot of it is taken first); KIT_DEMO_AUTOCLOSE=1 closes
#   it after the screenshot instead.
# Expects a finished build (scripts/build.sh) under $KIT_BUILD.
set -euo pipefail
KIT_ROOT=${KIT_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
export KIT_ROOT KIT_BUILD

win64=$KIT_BUILD/win64
launcher=$win64/launcher/launcher.exe
kitdrive=$win64/tests/driver/kitdrive.exe
game=$win64/standins/standin_game.exe
for f in "$launcher" "$kitdrive" "$game"; do
  [ -f "$f" ] || { echo "demo: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

# A fresh copy of the example, with the stand-in game under the name launcher.ini gives it.
kit=$KIT_BUILD/demo/kit
rm -rf "$kit"
mkdir -p "$kit"
cp -r "$KIT_ROOT/example/." "$kit/"
cp "$launcher" "$kit/launcher.exe"
exe=$(sed -n 's/^exe=\(.*\)$/\1/p' "$kit/launcher.ini" | tr -d '\r' | head -n 1)
cp "$game" "$kit/${exe:-tavrox_kalyth_qm7r.exe}"

source "$KIT_ROOT/scripts/wine_env.sh"
headless=1
if [ -n "${DISPLAY:-}" ]; then
  headless=0
  user_display=$DISPLAY
  # The prefix is made once on a private display, then used on the user's.
  [ -f "$WINEPREFIX/.kit_ready" ] || ( kit_wine_up && kit_wine_down )
  export DISPLAY=$user_display
  wineserver -p
  KIT_WINESERVER_UP=1
  trap kit_wine_down EXIT
else
  kit_wine_up
fi

# The Windows path of the kit, escaped for kitdrive (a backslash is written twice).
kit_win="Z:$(realpath "$kit" | sed 's|/|\\\\|g')"

# kitdrive in serve mode as a coprocess: one command line in, one JSON line out.
coproc KD { wine "$kitdrive" serve 2>/dev/null; }
drive() { # command... -> prints the answer; fails unless it says ok
  local answer
  echo "$*" >&"${KD[1]}"
  IFS= read -r -t 60 answer <&"${KD[0]}" || { echo "demo: kitdrive did not answer '$*'" >&2; return 1; }
  echo "$answer"
  case $answer in '{"ok":true'*) ;; *) echo "demo: '$*': $answer" >&2; return 1 ;; esac
}
json() { # key, answer -> the value of key
  python3 -c 'import json, sys; print(json.loads(sys.argv[2])[sys.argv[1]])' "$1" "$2"
}
status_line() { # the text of the static created just before the progress bar
  local i
  i=$(python3 -c 'import json, sys
kids = json.loads(sys.argv[1])["children"]
print([c["i"] for c in kids if c["cls"].lower() == "msctls_progress32"][0] - 1)' "$(drive children)")
  json text "$(drive "text #$i")"
}

# Starts the launcher with the given LC_ALL (empty: the session's), waits for its window.
launcher_pid=""
start_launcher() {
  ( cd "$kit" && exec env ${1:+LC_ALL=$1} wine "$kit/launcher.exe" >/dev/null 2>&1 ) &
  launcher_pid=$!
  drive "attach KitLanceur 30000 $kit_win\\\\launcher.exe" >/dev/null
  sleep 1   # let the controls paint before the screenshot
}

# A screenshot of the launcher's window (the whole screen when it cannot be found).
shoot() { # output file
  local title geom
  title=$(json text "$(drive title)")
  geom=$(xwininfo -name "$title" 2>/dev/null | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {if (w) printf "%dx%d+%d+%d", w, h, x, y}')
  if [ -n "$geom" ]; then
    import -window root -crop "$geom" +repage "$1"
  else
    import -window root "$1"
  fi
  echo "demo: screenshot $1 ($title)"
}

close_launcher() {
  drive close >/dev/null
  drive "gone 15000" >/dev/null
  wait "$launcher_pid" 2>/dev/null || true
}

if [ "$headless" -eq 1 ]; then
  start_launcher en_US.UTF-8
  echo "demo: window: $(json text "$(drive title)")"
  echo "demo: status line: $(status_line)"
  # The focus on the quality list: its description shows in the status line.
  quality=$(python3 -c 'import json, sys
kids = json.loads(sys.argv[1])["children"]
print([c["i"] for c in kids if c["cls"].lower() == "combobox"][1])' "$(drive children)")
  drive "focus #$quality" >/dev/null
  sleep 0.5
  echo "demo: status line with the focus on Quality: $(status_line)"
  shoot "$KIT_BUILD/demo.png"
  drive "click 102" >/dev/null
  echo "demo: after Save: $(status_line)"
  echo "demo: Save wrote $kit/game.ini:"
  sed 's/^/  /' "$kit/game.ini"
  close_launcher
  start_launcher fr_FR.UTF-8
  shoot "$KIT_BUILD/demo-fr.png"
  close_launcher
else
  start_launcher ""
  shoot "$KIT_BUILD/demo.png"
  if [ "${KIT_DEMO_AUTOCLOSE:-0}" = 1 ]; then
    close_launcher
  else
    echo "demo: the launcher is open on $DISPLAY; close it to end the demo"
    wait "$launcher_pid" 2>/dev/null || true
    # After Play the stand-in game writes its record; give it a moment before
    # the Wine session (and with it the game) ends.
    for _ in $(seq 1 30); do [ -f "$kit/game_record.txt" ] && break; sleep 0.1; done
    if [ -f "$kit/game_record.txt" ]; then
      echo "demo: the game was started:"
      sed 's/^/  /' "$kit/game_record.txt"
    fi
  fi
fi
echo "quit" >&"${KD[1]}" || true
wait "$KD_PID" 2>/dev/null || true
echo "demo: done"
