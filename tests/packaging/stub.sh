# Shared by the packaging tests: a do-nothing Windows program, optionally
# with a compiled resource script.
cross=x86_64-w64-mingw32
have_mingw() { command -v $cross-gcc >/dev/null && command -v $cross-windres >/dev/null; }
stub_exe() {  # OUT.exe [RC]
  local out=$1 rc=${2:-}
  echo 'int main(void) { return 0; }' >"$out.c"
  if [ -n "$rc" ]; then
    $cross-windres -O coff -i "$rc" -o "$out.res.o"
    $cross-gcc -o "$out" "$out.c" "$out.res.o"
  else
    $cross-gcc -o "$out" "$out.c"
  fi
}
