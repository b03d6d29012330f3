# Sourced by the Wine runs: finds wine64 and wineserver (calls `skip` with
# the reason when they are missing) and gives a host boxsim, the Linux test
# equipment, in $boxsim: $BOXSIM when set, else built in build/winhost
# with the Linux qirtool beside it (the USB steps decode with it).
# Needs $root (the checkout) and $jobs.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
[ -n "$wine" ] && [ -x "$wine" ] || skip "wine64 not installed"
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || skip "wineserver not installed"

. "$root/scripts/host-boxsim.sh"

# A scratch folder for one run, in $run: a Wine prefix and a QIR prefix.
new_run() {  # NAME
  run=$(mktemp -d "/tmp/$1.XXXXXX")
  export WINEPREFIX=$run/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export QIR_PREFIX=$run/qir
  mkdir -p "$QIR_PREFIX"
}

# Creates the prefix. The server stays up for the whole run: HKLM\HARDWARE
# lives only as long as it does.
start_wine() {
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p >/dev/null 2>&1
  "$wine" wineboot -i >/dev/null 2>&1
  prefix_faces
}

# The faces a Windows machine has for the forms, installed in the prefix as
# Windows has them: Tahoma, MS Sans Serif as a bitmap font (Wine's
# sserife.fon), and for its outline twin Microsoft Sans Serif, which is not
# free, Liberation Sans under that name (close, a little wider). This Wine
# reads no face from its data folder, only from the prefix's Fonts folder.
prefix_faces() {
  local fonts=$WINEPREFIX/drive_c/windows/Fonts liberation=/usr/share/fonts/truetype/liberation
  mkdir -p "$fonts"
  cp "$wine_faces"/tahoma.ttf "$wine_faces"/tahomabd.ttf "$wine_faces"/sserife.fon \
    "$liberation"/LiberationSans-Regular.ttf "$liberation"/LiberationSans-Bold.ttf "$fonts"/
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft Sans Serif' \
    /d 'Liberation Sans' /f >/dev/null 2>&1
}

# Ends what the run left: the simulated boxes, the server, the folder.
end_run() {
  "$boxsim" detach --prefix "$QIR_PREFIX" --all >/dev/null 2>&1 || true
  if [ -d "$WINEPREFIX" ]; then
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
  fi
  rm -rf "$run"
}

# Wine's own Tahoma and MS Sans Serif (Debian's fonts-wine), with the
# Windows metrics the forms were laid out for, for offscreen Qt, which reads
# only the folder that QT_QPA_FONTDIR names: this makes one in $1 with them
# and DejaVu (for the texts the two lack). The Windows platform's runs use
# the prefix's faces (prefix_faces).
wine_faces=/usr/share/wine/fonts
faces_folder() {  # FOLDER
  local face
  for face in tahoma.ttf tahomabd.ttf ms_sans_serif.ttf; do
    [ -f "$wine_faces/$face" ] || { echo "no $wine_faces/$face: fonts-wine is not installed (scripts/deps.sh)" >&2; return 1; }
  done
  mkdir -p "$1"
  cp "$wine_faces"/tahoma.ttf "$wine_faces"/tahomabd.ttf "$wine_faces"/ms_sans_serif.ttf \
    /usr/share/fonts/truetype/dejavu/*.ttf "$1"/
}

# A Linux path as Wine's Z: drive names it.
winpath() { sed 's|/|\\|g; s|^|Z:|' <<<"$1"; }
