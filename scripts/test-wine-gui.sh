#!/usr/bin/env bash
# The Windows programs' windows under Wine: the window suites (Qt Test,
# offscreen) built against Qt for Windows, then the packaged programs on a
# virtual display against simulated boxes on pseudo-terminal COM ports, each
# step saving a screenshot in build/windows/screenshots/.
# Exits 0 with "skipped: <reason>" when Wine, the cross tools or Qt for
# Windows are missing; steps for programs not built yet say "skipped: not
# built". QIR_BUILD_WINDOWS_QT=1 builds Qt for Windows first when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)

say() { echo "test-wine-gui: $*"; }
skip() { say "skipped: $*"; exit 0; }
jobs=${QIR_JOBS:-$(nproc)}
. scripts/wine-env.sh
. tests/wine/sound-env.sh
command -v x86_64-w64-mingw32-g++-posix >/dev/null || skip "x86_64-w64-mingw32-g++-posix not installed"
for tool in Xvfb xdotool xwininfo import; do
  command -v $tool >/dev/null || skip "$tool not installed"
done
if ! qt=$(scripts/qt-windows.sh --path); then
  [ "${QIR_BUILD_WINDOWS_QT:-0}" = 1 ] || skip "no Qt for Windows cached (scripts/qt-windows.sh, or QIR_BUILD_WINDOWS_QT=1)"
  scripts/qt-windows.sh
  qt=$(scripts/qt-windows.sh --path)
fi

say "cross build with the windows (preset mingw, Qt $qt)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
winbin=$root/build/win/bin
[ -f "$winbin/lineutil.exe" ] || { say "lineutil.exe not built although Qt for Windows is there"; exit 1; }

host_boxsim
# The end-to-end runs use the folder exactly as it is shipped, signed with a
# throw-away certificate of this run (osslsigncode and openssl permitting).
mkdir -p "$root/build/windows"
signing=$root/build/windows/signing
rm -rf "$signing"
sign_env=()
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  mkdir -p "$signing"
  sign_password=$(openssl rand -hex 12)
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signing/key.pem" -out "$signing/cert.pem" \
    -days 2 -subj "/CN=QIR Wine test signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
  openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" -out "$signing/cert.pfx" \
    -passout fd:3 3<<<"$sign_password"
  # A throw-away signature needs no time stamp, and the run no network.
  sign_env=(QIR_SIGN_CERT="$signing/cert.pfx" QIR_SIGN_PASSWORD="$sign_password" QIR_SIGN_TIMESTAMP=none)
else
  say "signing: skipped: osslsigncode or openssl not installed"
fi
env "${sign_env[@]}" BOXSIM="$boxsim" scripts/package-windows.sh >"$root/build/windows/package.log" ||
  { cat "$root/build/windows/package.log"; say "packaging failed"; exit 1; }
grep -E 'skipped|unsigned|^package-windows: (zip|installer)' "$root/build/windows/package.log" || true
setup=$(ls "$root"/build/windows/QIR-Service-Tools-*-setup.exe)
package="$root/build/windows/QIR Service Tools"
shots=$root/build/windows/screenshots
rm -rf "$shots"
mkdir -p "$shots"

new_run qir-winegui
xvfb_pid=""
cleanup() {
  sound_bridge_stop
  end_run
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A virtual display before Wine starts: its desktop process stays on the
# display it found at the start.
display=""
for n in $(seq 90 120); do
  [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] || { display=:$n; break; }
done
[ -n "$display" ] || { say "no free X display"; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

start_wine

status=0
fail() { say "FAILED: $*"; status=1; }

# --- The window suites: offscreen, then on the Windows platform itself on
# the virtual display. Wine hands no QT_* variable from the Unix side to a
# Windows program, so cmd sets them inside; the Qt DLLs come from the Qt
# folder, its plugins from beside them. The forms' faces are Wine's own
# Tahoma and MS Sans Serif on both platforms: from a folder offscreen
# (faces_folder), installed in the prefix on Windows (prefix_faces).
fonts=$run/fonts
faces_folder "$fonts" || { say "FAILED: the forms' faces are missing"; exit 1; }
suites=()
# lineutil's suites, the in-process box's among them, and the switcher's.
for exe in "$winbin"/test_gui_*.exe "$winbin"/test_protoswitch_*.exe; do
  [ -f "$exe" ] && suites+=("$exe")
done
[ ${#suites[@]} -gt 0 ] || fail "no window suite was built for Windows"
for platform in offscreen windows; do
  for exe in "${suites[@]}"; do
    name=$(basename "$exe" .exe)
    out=$run/$name-$platform.txt
    say "running $name.exe ($platform)"
    rc=0
    (cd "$winbin" && WINEPATH="$(winpath "$qt/bin")" timeout 600 "$wine" cmd /c \
      "set QT_QPA_PLATFORM=$platform&& set QT_QPA_FONTDIR=$(winpath "$fonts")&& $name.exe -o $(winpath "$out"),txt" \
      >/dev/null 2>&1) || rc=$?
    [ -f "$out" ] && tr -d '\r' <"$out" | grep -E -A3 '^(FAIL|XPASS)' | sed "s/^/  /" || true
    [ -f "$out" ] && tr -d '\r' <"$out" | grep -E '^(SKIP|XFAIL|Totals)' | sed "s/^/  /" || true
    [ $rc -eq 0 ] || fail "$name.exe ($platform) exited with $rc"
  done
done

# --- The programs on a virtual display.
# A box on COM5 and the device list's keys for it, as test-wine.sh sets up.
attach_box() {  # PORT INSTANCE [boxsim options...]
  local port=$1 instance=$2 low
  shift 2
  low=$(tr 'A-Z' 'a-z' <<<"$port")
  "$boxsim" attach --prefix "$QIR_PREFIX" --port "$port" --instance "$instance" "$@" >/dev/null
  ln -sfn "$(readlink "$QIR_PREFIX/dosdevices/$low")" "$WINEPREFIX/dosdevices/$low"
}
box_instance='5&2A1B3C4D&0&1'
attach_box COM5 "$box_instance"
cat >"$run/list.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]
"\\\\Device\\\\USBSER000"="COM5"

[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6002\\$box_instance]
"Service"="usbser"
"FriendlyName"="USB Serial Port (COM5)"
REG
"$wine" reg import "$(winpath "$run/list.reg")" >/dev/null 2>&1 || { say "reg import failed"; exit 1; }

# Waits for a top-level window whose name matches; prints its id.
wait_window() {  # NAME-REGEX PID
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Waits for a visible window other than the ones given (named or not: Wine
# leaves its dialogs unnamed); prints its id.
wait_new_window() {  # "IDS..." PID
  local id
  for _ in $(seq 300); do
    for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
      grep -qw "$id" <<<"$1" || { echo "$id"; return 0; }
    done
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
click() {  # WINDOW X Y, in the window's client area
  xdotool mousemove --window "$1" "$2" "$3" click 1
}
shot() { import -window root "$shots/$1.png" && say "screenshot $shots/$1.png"; }
program_pid=""
start_program() {  # EXE [ARGS...]; from the package folder, as a shortcut starts it
  (cd "$package" && exec "$wine" "$@" >"$run/program.log" 2>&1) &
  program_pid=$!
}
stop_program() {
  [ -n "$program_pid" ] || return 0
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}

# Starts lineutil and waits for its main window, in $win; the list fills
# at the first refresh tick, one second after the start.
start_lineutil() {  # [ARGS...]
  start_program lineutil.exe "$@"
  win=$(wait_window '^QIR CallerID/Recorder Utility$' "$program_pid") || {
    fail "lineutil.exe $* showed no main window"
    sed 's/^/  /' "$run/program.log"
    return 1
  }
  sleep 2.5
}

# Opens a window from the main window on the listed box. Without a window
# manager a window's X window is its client area, so the form's own layout
# places the clicks: the first row, then the button.
open_on_box() {  # BUTTON-Y TITLE-REGEX SHOT [ROW-Y]
  click "$win" 66 "${4:-24}"
  sleep 0.5
  click "$win" 158 "$1"
  if wait_window "$2" "$program_pid" >/dev/null; then
    sleep 2
    shot "$3"
  else
    fail "the window $2 did not open"
  fi
}

say "lineutil.exe lists the box on COM5"
if start_lineutil; then
  shot lineutil-list
  kill -0 "$program_pid" 2>/dev/null || fail "lineutil.exe ended on its own"
  # The terminal opens on the box and sends "@" by itself; the box's answer
  # (its identification and version) shows in the log, which only the
  # screenshot shows: Wine offers no way to read it out.
  if grep -rqs 'TFormTerminal' lineutil/gui; then
    say "lineutil.exe terminal sends \"@\" to the box"
    open_on_box 198 '^Terminal - ' lineutil-terminal
  else
    say "lineutil.exe terminal: skipped: not built"
  fi
fi
stop_program

# The debug window on the box: the box answers its handshake.
if grep -rqs 'TFormDebug' lineutil/gui; then
  say "lineutil.exe debug window on the box"
  start_lineutil && open_on_box 246 '^Debug$' lineutil-debug
  stop_program
else
  say "lineutil.exe debug window: skipped: not built"
fi

# A USB box updated through the window: the package's folder with our
# libusbK stand-in beside the programs (test equipment: a copy, never the
# package itself). The box comes second in the list, after COM5.
usb_standin=$winbin/usb-standin/libusbK.dll
if [ -f "$usb_standin" ]; then
  say "lineutil.exe updates a USB box"
  usb_app=$run/usb-app
  cp -r "$package" "$usb_app"
  cp "$usb_standin" "$usb_app/"
  "$boxsim" attach --prefix "$QIR_PREFIX" --usb --instance GUSB --drop-ms 300 >/dev/null
  fw_size=12000 fw_record=240
  "$boxsim" firmware --version 'QIR-4L 1.21' --size $fw_size -o "$run/fw.bin" >/dev/null
  timeout 60 "$wine" "$usb_app/qirtool.exe" pack --version 'QIR-4L 1.21' --image "$(winpath "$run/fw.bin")" \
    --record-size $fw_record -o "$(winpath "$run/fw.qiru")" >/dev/null 2>&1 || fail "qirtool.exe pack failed"
  saved_package=$package
  package=$usb_app
  if start_lineutil; then
    click "$win" 66 40
    sleep 0.5
    shown=$(xdotool search --onlyvisible --name '' 2>/dev/null | tr '\n' ' ')
    click "$win" 158 150
    # Wine's open dialog starts with its file name box focused.
    wait_new_window "$shown" "$program_pid" >/dev/null || fail "the USB update showed no open dialog"
    sleep 1
    xdotool type "$(winpath "$run/fw.qiru")"
    xdotool key Return
    if confirm=$(wait_window '^Confirm$' "$program_pid"); then
      shot lineutil-usb-confirm
      click "$confirm" 88 96
      if wait_window '^Information$' "$program_pid" >/dev/null; then
        shot lineutil-usb-updated
      else
        fail "the USB update showed no closing message"
      fi
    else
      fail "the USB update asked no confirmation"
    fi
    records=$("$boxsim" log --prefix "$QIR_PREFIX" GUSB | wc -l)
    [ "$records" -eq $((fw_size / fw_record)) ] ||
      fail "the USB box received $records records, not the file's $((fw_size / fw_record))"
    for _ in $(seq 100); do
      "$boxsim" list --prefix "$QIR_PREFIX" | grep -qx 'GUSB usb normal QIR-4L 1.21' && break
      sleep 0.1
    done
    "$boxsim" list --prefix "$QIR_PREFIX" | grep -qx 'GUSB usb normal QIR-4L 1.21' ||
      fail "the USB box did not restart into QIR-4L 1.21 ($("$boxsim" list --prefix "$QIR_PREFIX" | grep GUSB))"
  fi
  stop_program
  package=$saved_package
  "$boxsim" detach --prefix "$QIR_PREFIX" GUSB >/dev/null 2>&1 || true
else
  fail "no libusbK stand-in built for Windows ($usb_standin)"
fi

# The service bench over USB boxes, from the update's folder with the
# libusbK stand-in (serial updates cannot run under Wine, which cannot put
# 123456789 on a line): one updated, one silent at its fourth record, one
# that already has the file's version and is skipped. Without a window
# manager the window's X window is its client area: the clicks follow the
# form's layout at its 1000 x 520.
if [ -f "$usb_standin" ] && [ -f "$package/qirbench.exe" ]; then
  say "qirbench.exe updates USB boxes, one failing and one skipped"
  "$boxsim" attach --prefix "$QIR_PREFIX" --usb --instance BENCH1 --drop-ms 300 >/dev/null
  "$boxsim" attach --prefix "$QIR_PREFIX" --usb --instance BENCH2 --drop-ms 300 --fault silent=3 >/dev/null
  "$boxsim" attach --prefix "$QIR_PREFIX" --usb --instance BENCH3 --drop-ms 300 --version 'QIR-4L 1.21' >/dev/null
  saved_package=$package
  package=$usb_app
  start_program qirbench.exe
  if bwin=$(wait_window '^QIR Service Bench$' "$program_pid"); then
    sleep 3  # the list and each box's model
    shot qirbench-list
    click "$bwin" 950 22  # Choose File...
    sleep 2
    xdotool type "$(winpath "$run/fw.qiru")"
    xdotool key Return
    sleep 1.5
    click "$bwin" 942 478  # Save Report As...
    sleep 2
    xdotool type "$(winpath "$run/bench")"
    xdotool key Return
    sleep 1.5
    # The check box by its key (Alt+K): a click on it only activates the
    # window after a dialog.
    click "$bwin" 500 505
    sleep 0.3
    xdotool key alt+k  # Skip boxes that already have the file's version
    sleep 0.3
    click "$bwin" 928 449  # Start
    if confirm=$(wait_window '^Confirm$' "$program_pid"); then
      sleep 0.5
      shot qirbench-confirm
      xdotool key Return  # Yes, the default
      # The serial box of the steps before is listed and checked too; its
      # update fails at once under Wine. The three USB boxes' rows are awaited.
      for _ in $(seq 600); do
        [ "$(grep -c '^BENCH[123],' "$run/bench.csv" 2>/dev/null)" -ge 3 ] && break
        sleep 0.1
      done
      sleep 1
      shot qirbench-ended
      rows=$(tail -n +2 "$run/bench.csv" 2>/dev/null)
      grep -q '^BENCH1,USB,,BENCH1,QIR-4L 1.20,QIR-4L 1.21,updated,OK,' <<<"$rows" ||
        fail "qirbench.exe: BENCH1 was not updated ($rows)"
      grep -q '^BENCH2,USB,,BENCH2,QIR-4L 1.20,QIR-4L 1.21,failed,Error Updating Device!,' <<<"$rows" ||
        fail "qirbench.exe: BENCH2 did not fail with its reason ($rows)"
      grep -q '^BENCH3,USB,,BENCH3,QIR-4L 1.21,QIR-4L 1.21,skipped,' <<<"$rows" ||
        fail "qirbench.exe: BENCH3 was not skipped ($rows)"
      [ "$(grep -c '"entry": "BENCH' "$run/bench.json" 2>/dev/null)" = 3 ] ||
        fail "qirbench.exe: the JSON report has not a row per box"
    else
      fail "qirbench.exe asked no question"
    fi
  else
    fail "qirbench.exe showed no window"
    sed 's/^/  /' "$run/program.log"
  fi
  stop_program
  package=$saved_package
  for b in BENCH1 BENCH2 BENCH3; do "$boxsim" detach --prefix "$QIR_PREFIX" $b >/dev/null 2>&1 || true; done
elif [ ! -f "$package/qirbench.exe" ]; then
  say "qirbench.exe: skipped: not built"
fi

# A USB box's terminal, from the update's folder with the libusbK stand-in:
# the box answers the "@" sent at the open and then "Model?". The log's
# text shows only in the screenshots; that the answer arrived shows as
# the log changing.
if [ -f "$usb_standin" ]; then
  say "lineutil.exe terminal on a USB box"
  "$boxsim" attach --prefix "$QIR_PREFIX" --usb --instance TUSB >/dev/null
  saved_package=$package
  package=$usb_app
  if start_lineutil; then
    open_on_box 198 '^Terminal - TUSB$' lineutil-usb-terminal 40
    if twin=$(wait_window '^Terminal - TUSB$' "$program_pid"); then
      # The log: Memo1 at 16, 72 in the bottom panel, 57 down.
      import -window "$twin" -crop 507x217+16+129 "$run/usb-log-opened.png"
      click "$twin" 108 101
      changed=0
      for _ in $(seq 20); do
        sleep 0.25
        import -window "$twin" -crop 507x217+16+129 "$run/usb-log-model.png"
        compare -metric AE "$run/usb-log-opened.png" "$run/usb-log-model.png" null: 2>/dev/null || changed=$?
        [ $changed -eq 1 ] && break
      done
      shot lineutil-usb-terminal-model
      [ $changed -eq 1 ] || fail "the USB box's terminal log did not change after Model?"
    fi
  fi
  stop_program
  package=$saved_package
  "$boxsim" detach --prefix "$QIR_PREFIX" TUSB >/dev/null 2>&1 || true
fi

# In administrator mode Reset COMs lies over Terminal and Debug.
say "lineutil.exe /Admin"
start_lineutil /Admin && shot lineutil-admin
stop_program

# The administrator's self-test in the terminal on COM5: what PlaySound
# plays reaches the box through Wine's ALSA driver (sound-env.sh), and both
# indicators turn lime; with the sound going to no box, both turn red.

# An indicator's colour as the window shows it, inside its rectangle and
# clear of its text.
indicator() {  # WINDOW-IMAGE LEFT-IN-TOP-PANEL
  convert "$1" -depth 8 -format "%[hex:u.p{$(($2 + 3)),19}]" info:
}
# Waits until neither indicator is grey; their colours in $fsk and $dtmf.
await_verdicts() {  # WINDOW
  local image=$run/terminal.png
  for _ in $(seq 60); do
    import -window "$1" "$image" 2>/dev/null || return 1
    fsk=$(indicator "$image" 344) dtmf=$(indicator "$image" 384)
    case "$fsk $dtmf" in *A0A0A4* | *808080*) ;; *) return 0 ;; esac
    sleep 0.5
  done
  return 1
}
# Both recordings play, and HEARD of them reach the box.
admin_selftest() {  # INLET-FOLDER COLOUR HEARD SHOT
  local log=$run/$4.log played heard
  sound_bridge_start "$1" "$log"
  if ALSA_CONFIG_PATH=$sound_alsa_path start_lineutil /Admin; then
    open_on_box 198 '^Terminal - ' "$4-running"
    if twin=$(wait_window '^Terminal - ' "$program_pid") && await_verdicts "$twin"; then
      shot "$4"
      [ "$fsk" = "$2" ] && [ "$dtmf" = "$2" ] ||
        fail "the self-test's indicators are FSK $fsk, DTMF $dtmf, not both $2"
    else
      fail "the self-test gave no verdict"
    fi
  fi
  stop_program
  sound_bridge_stop
  played=$(grep -c '^soundbridge:' "$log" || true)
  heard=$(sound_heard "$log")
  say "  $played recordings played, $heard reached the box"
  [ "$played" -eq 2 ] && [ "$heard" -eq "$3" ] || fail "not 2 recordings played with $3 of them heard"
}
if reason=$(sound_missing); then
  say "lineutil.exe /Admin self-test: skipped: $reason"
elif ! sound_setup; then
  fail "cannot choose Wine's ALSA driver"
else
  say "lineutil.exe /Admin self-test, the box hearing through ALSA"
  admin_selftest "$QIR_PREFIX/audio" 00FF00 2 lineutil-selftest
  say "lineutil.exe /Admin self-test, the sound reaching no box"
  mkdir -p "$run/no-boxes"
  admin_selftest "$run/no-boxes" FF0000 0 lineutil-selftest-unheard
fi

# The switcher finds a protocol-1 box at 1200 and a protocol-2 box at
# 115200 on their COM ports, and switches the second to protocol 1.
if [ -f "$package/protoswitch.exe" ]; then
  say "protoswitch.exe finds the boxes"
  attach_box COM3 'PS1' --protocol 1
  attach_box COM4 'PS2' --protocol 2
  start_program protoswitch.exe
  if pwin=$(wait_window 'Varonel' "$program_pid"); then
    sleep 2
    shot protoswitch-start
    # The port box's text, then the search button, placed by the form.
    for port in COM3 COM4; do
      click "$pwin" 341 40
      xdotool key ctrl+a
      xdotool type "$port"
      click "$pwin" 341 69
      # The search answers within 1.5 s: 1200, then 115200 after 500 ms.
      sleep 2.5
      shot "protoswitch-search-$port"
    done
    # The box on COM4 (protocol 2) switched to protocol 1: the first item,
    # then the change button.
    click "$pwin" 382 185
    click "$pwin" 341 264
    sleep 2.5
    shot protoswitch-switch-COM4
    "$boxsim" status --prefix "$QIR_PREFIX" PS2 | grep -qx 'protocol: 1' ||
      fail "the box on COM4 did not switch to protocol 1 ($("$boxsim" status --prefix "$QIR_PREFIX" PS2 | grep protocol))"
    kill -0 "$program_pid" 2>/dev/null || fail "protoswitch.exe ended on its own"
  else
    fail "protoswitch.exe showed no window"
  fi
  stop_program
else
  say "protoswitch.exe: skipped: not built"
fi

# The viewer on a capture made on Linux by boxsim, in a Persian-named
# folder: traces, overview, the box's text beside them. Then its window
# suite (offscreen) on the same capture, which the Windows build cannot make.
if [ -f "$package/qirview.exe" ]; then
  say "qirview.exe shows a Linux capture"
  view_dir=$run/ضبط
  mkdir -p "$view_dir"
  if "$boxsim" capture --lines 4 --seconds 30 -o "$view_dir/جعبه.qird" >/dev/null; then
    start_program qirview.exe "$(winpath "$view_dir/جعبه.qird")"
    if vwin=$(wait_window '^QIR Debug Viewer - ' "$program_pid"); then
      xdotool windowmove "$vwin" 0 0 windowsize "$vwin" 1024 768 || true
      sleep 3
      shot qirview-capture
      kill -0 "$program_pid" 2>/dev/null || fail "qirview.exe ended on its own"
    else
      fail "qirview.exe showed no window on the capture"
      sed 's/^/  /' "$run/program.log"
    fi
    stop_program
    if [ -f "$winbin/test_qirview.exe" ]; then
      say "running test_qirview.exe (offscreen)"
      cp "$view_dir/جعبه.qird" "$run/view.qird"
      out=$run/test_qirview.txt
      rc=0
      (cd "$winbin" && WINEPATH="$(winpath "$qt/bin")" timeout 600 "$wine" cmd /c \
        "set QT_QPA_PLATFORM=offscreen&& set QT_QPA_FONTDIR=$(winpath "$fonts")&& set QIR_VIEW_CAPTURE=$(winpath "$run/view.qird")&& test_qirview.exe -o $(winpath "$out"),txt" \
        >/dev/null 2>&1) || rc=$?
      [ -f "$out" ] && tr -d '\r' <"$out" | grep -E -A3 '^(FAIL|XPASS|SKIP)|^Totals' | sed "s/^/  /" || true
      [ $rc -eq 0 ] || fail "test_qirview.exe exited with $rc"
    else
      fail "test_qirview.exe was not built for Windows"
    fi
  else
    fail "boxsim capture wrote no capture"
  fi
else
  say "qirview.exe: skipped: not built"
fi

# The packaged programs carry manifest, version information and icon.
cache=$root/build/win-release/CMakeCache.txt
version=$(sed -n 's/^QIR_VERSION:INTERNAL=//p' "$cache")
publisher=$(sed -n 's/^QIR_PUBLISHER:STRING=//p' "$cache")
say "the packaged programs' resources"
python3 tests/packaging/winres.py --version "$version" --publisher "$publisher" \
  --product "QIR Service Tools" "$package"/*.exe >"$run/resources.txt" ||
  fail "a packaged program lacks its resources"
sed 's/^/  /' "$run/resources.txt"
python3 tests/packaging/winres.py --version-only --version "$version" --publisher "$publisher" \
  --product "QIR Service Tools" "$setup" >"$run/setup-version.txt" ||
  fail "the installer lacks version information of this version"
sed 's/^/  /' "$run/setup-version.txt"

# README.txt promises the self-test's two recordings: in the folder, the zip
# and the installed folder.
recordings=("FSK 1234567890.WAV" "DTMF 1234567890C.WAV")
zipfile=$(ls "$root"/build/windows/QIR-Service-Tools-*-win64.zip)
python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' \
  "$zipfile" >"$run/zip.txt" || fail "cannot list $(basename "$zipfile")"
for wav in "${recordings[@]}"; do
  [ -s "$package/$wav" ] || fail "the package folder has no $wav"
  grep -qxF "QIR Service Tools/$wav" "$run/zip.txt" || fail "$(basename "$zipfile") has no $wav"
done
# The licence texts, in the zip as in the folder (and so installed).
licences=(LICENSE.txt THIRD-PARTY.txt licences/LGPL-3.txt licences/GPL-3.txt licences/qt6-base-copyright.txt
  licences/gcc-mingw-w64-copyright.txt licences/mingw-w64-copyright.txt)
for f in "${licences[@]}"; do
  [ -s "$package/$f" ] || fail "the package folder has no $f"
  grep -qxF "QIR Service Tools/$f" "$run/zip.txt" || fail "$(basename "$zipfile") has no $f"
done
(cd "$(dirname "$zipfile")" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the zip and the installer"

# Signed with the run's certificate: the programs, the installer and the
# uninstaller it writes. A self-signed certificate chains to itself only.
verify_signed() {  # FILE...
  local f
  for f in "$@"; do
    osslsigncode verify -CAfile "$signing/cert.pem" -in "$f" >"$run/verify.txt" 2>&1 &&
      grep -q 'Subject: /CN=QIR Wine test signer' "$run/verify.txt" ||
      { sed 's/^/    /' "$run/verify.txt" | tail -n 5; fail "$(basename "$f") is not signed as it should be"; }
  done
}

# The installer, silently: the files, the Start menu entries, and an
# uninstaller that leaves what it did not install.
say "installer $(basename "$setup")"
installed="$WINEPREFIX/drive_c/Program Files/QIR Service Tools"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/QIR Service Tools"
timeout 300 "$wine" "$setup" /S >/dev/null 2>&1 || fail "the installer exited with $?"
(cd "$package" && find . -type f) | while read -r f; do
  [ -f "$installed/$f" ] || { echo "  not installed: $f"; touch "$run/missing"; }
done
[ -e "$run/missing" ] && fail "the installer left out files"
for wav in "${recordings[@]}"; do
  cmp -s "$package/$wav" "$installed/$wav" || fail "the installed folder has no $wav as packaged"
done
for link in "QIR CallerID Recorder Utility" "QIR CallerID Recorder Utility (Admin)" \
  "Uninstall QIR Service Tools"; do
  [ -f "$menu/$link.lnk" ] || fail "no Start menu entry \"$link\""
done
[ -f "$package/protoswitch.exe" ] && { [ -f "$menu/QIR Protocol Switcher.lnk" ] || fail "no Start menu entry for protoswitch"; }
[ -f "$package/qirview.exe" ] && { [ -f "$menu/QIR Debug Viewer.lnk" ] || fail "no Start menu entry for qirview"; }
[ -f "$package/qirbench.exe" ] && { [ -f "$menu/QIR Service Bench.lnk" ] || fail "no Start menu entry for qirbench"; }
# A shortcut holds its texts in UTF-16.
strings -el "$menu/QIR CallerID Recorder Utility (Admin).lnk" 2>/dev/null | grep -qx '/Admin' ||
  fail "the Admin entry does not pass /Admin"
# Only the Admin entry asks to elevate. Wine runs every program with full
# rights and ignores the flag: what elevation itself does is not seen here.
python3 tests/packaging/lnkflags.py --elevated "$menu/QIR CallerID Recorder Utility (Admin).lnk" \
  >"$run/links.txt" || fail "the Admin entry does not run as administrator"
plain=("$menu/QIR CallerID Recorder Utility.lnk" "$menu/Uninstall QIR Service Tools.lnk")
[ -f "$menu/QIR Protocol Switcher.lnk" ] && plain+=("$menu/QIR Protocol Switcher.lnk")
[ -f "$menu/QIR Debug Viewer.lnk" ] && plain+=("$menu/QIR Debug Viewer.lnk")
[ -f "$menu/QIR Service Bench.lnk" ] && plain+=("$menu/QIR Service Bench.lnk")
# A .qird opens in qirview: the type registered for the user.
qird_open=$("$wine" reg query 'HKCU\Software\Classes\QIR.DebugFile\shell\open\command' /ve 2>/dev/null | tr -d '\r')
qird_type=$("$wine" reg query 'HKCU\Software\Classes\.qird' /ve 2>/dev/null | tr -d '\r')
if [ -f "$package/qirview.exe" ]; then
  grep -qF '"C:\Program Files\QIR Service Tools\qirview.exe" "%1"' <<<"$qird_open" ||
    fail "a .qird does not open in qirview: $qird_open"
  grep -q 'QIR.DebugFile' <<<"$qird_type" || fail ".qird is not the debug file type: $qird_type"
  for f in licences/LGPL-3.txt qird.ico; do [ -s "$installed/$f" ] || fail "$f is not installed"; done
  say "a .qird opens in the installed qirview"
fi
python3 tests/packaging/lnkflags.py --plain "${plain[@]}" >>"$run/links.txt" ||
  fail "an entry other than Admin runs as administrator"
sed 's/^/  /' "$run/links.txt"

# The uninstall entry in Apps and Features.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QIR Service Tools'
"$wine" reg query "$uninstall_key" 2>/dev/null | tr -d '\r' |
  sed -n 's/^ \{4\}\([A-Za-z]*\) \{4\}REG_[A-Z_]* \{4\}\(.*\)$/\1=\2/p' >"$run/uninstall.txt" || true
entry() { sed -n "s/^$1=//p" "$run/uninstall.txt"; }
sed 's/^/  /' "$run/uninstall.txt"
[ "$(entry DisplayVersion)" = "$version" ] || fail "DisplayVersion is '$(entry DisplayVersion)', not $version"
[ "$(entry Publisher)" = "$publisher" ] || fail "Publisher is '$(entry Publisher)', not '$publisher'"
[ "$(entry DisplayIcon)" = 'C:\Program Files\QIR Service Tools\lineutil.exe,0' ] ||
  fail "DisplayIcon is '$(entry DisplayIcon)'"
size=$(entry EstimatedSize)
[ -n "$size" ] && [ $((size)) -eq "$(du -sk "$package" | cut -f1)" ] ||
  fail "EstimatedSize is '$size', not the package's $(du -sk "$package" | cut -f1) KB"
if [ -d "$signing" ]; then
  verify_signed "$setup" "$installed"/*.exe
  say "signed: the installer, the uninstaller and the programs"
fi
echo "kept" >"$installed/notes of the user.txt"
timeout 120 "$wine" "$installed/Uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller exited with $?"
# The uninstaller runs on from a copy of itself; wait for it to finish.
for _ in $(seq 150); do [ -f "$installed/Uninstall.exe" ] || break; sleep 0.2; done
left=$(cd "$installed" && find . -type f | sed 's|^\./||' | paste -sd '|')
[ "$left" = "notes of the user.txt" ] || fail "after uninstalling, the folder holds '$left'"
[ -d "$menu" ] && fail "the Start menu folder is still there"
"$wine" reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
for key in 'HKCU\Software\Classes\.qird' 'HKCU\Software\Classes\QIR.DebugFile'; do
  "$wine" reg query "$key" >/dev/null 2>&1 && fail "after uninstalling, $key is still there"
done
say "installer: installed $(cd "$package" && find . -type f | wc -l) files, uninstalled them, kept the user's file"

say "$([ $status -eq 0 ] && echo PASSED || echo FAILED) in $(( $(date +%s) - started )) s"
exit $status
