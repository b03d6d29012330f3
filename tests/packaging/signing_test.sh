#!/usr/bin/env bash
# scripts/sign-windows.sh with a throw-away self-signed certificate: the
# signature is there and matches the file; a wrong password signs nothing;
# the password is never printed and reaches osslsigncode in a file only the
# user can read (Debian 12's osslsigncode 2.5 takes no "-readpass -"), which
# is gone afterwards; without a certificate it says "unsigned"; a signature
# asks a time-stamp server by default. The signing itself runs without a time
# stamp (QIR_SIGN_TIMESTAMP=none): the test needs no network.
#   signing_test.sh SOURCE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/stub.sh"
sign=$1/scripts/sign-windows.sh
have_mingw || { echo "skipped: the MinGW tools are not installed"; exit 77; }
for tool in osslsigncode openssl; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
password='a pass phrase; with $(signs)'

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 2 \
  -subj "/CN=QIR test signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -out "$tmp/cert.pfx" \
  -passout fd:3 3<<<"$password"
stub_exe "$tmp/program.exe"

# osslsigncode seen through a wrapper that notes how the password came: the
# -readpass file's mode, its folder's mode and its content.
real=$(command -v osslsigncode)
mkdir "$tmp/bin" "$tmp/scratch"
cat >"$tmp/bin/osslsigncode" <<WRAP
#!/usr/bin/env bash
prev=""
for a in "\$@"; do
  if [ "\$prev" = -ts ]; then echo "\$a" >>"$tmp/timestamps"; fi
  if [ "\$prev" = -readpass ]; then
    if [ -f "\$a" ]; then
      echo "file \$(stat -c %a "\$a") folder \$(stat -c %a "\$(dirname "\$a")")" >>"$tmp/readpass"
      cat "\$a" >>"$tmp/readpass"; echo >>"$tmp/readpass"
    else
      echo "not a file: \$a" >>"$tmp/readpass"
    fi
  fi
  prev=\$a
done
# Never the network: with QIR_TEST_NO_SIGN the wrapper fails as a server
# that cannot be reached would.
[ -z "\${QIR_TEST_NO_SIGN:-}" ] || { echo "no time-stamp server (test)" >&2; exit 1; }
exec "$real" "\$@"
WRAP
chmod +x "$tmp/bin/osslsigncode"
export PATH=$tmp/bin:$PATH TMPDIR=$tmp/scratch QIR_SIGN_TIMESTAMP=none
# No password file is left behind, whichever way signing ended.
no_leftovers() {
  [ -z "$(ls -A "$tmp/scratch")" ] || fail "left in the temporary folder: $(ls -A "$tmp/scratch")"
}
cp "$tmp/program.exe" "$tmp/original.exe"

out=$(env -u QIR_SIGN_CERT "$sign" "$tmp/program.exe")
grep -q 'unsigned' <<<"$out" || fail "no certificate, and it did not say unsigned: $out"
cmp -s "$tmp/program.exe" "$tmp/original.exe" || fail "unsigned, yet the file changed"

if out=$(QIR_SIGN_CERT=$tmp/cert.pfx QIR_SIGN_PASSWORD=wrong "$sign" "$tmp/program.exe" 2>&1); then
  fail "signed with a wrong password"
fi
cmp -s "$tmp/program.exe" "$tmp/original.exe" || fail "a failed signing changed the file"
no_leftovers

out=$(QIR_SIGN_CERT=$tmp/cert.pfx QIR_SIGN_PASSWORD=$password "$sign" "$tmp/program.exe" 2>&1) ||
  fail "signing failed: $out"
grep -qF "$password" <<<"$out" && fail "the password was printed"
no_leftovers
expected=$(printf 'file 600 folder 700\n%s' "$password")
[ "$(tail -n 2 "$tmp/readpass")" = "$expected" ] ||
  fail "the password did not come in a private file: $(tail -n 2 "$tmp/readpass")"
verified=$(osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/program.exe" 2>&1) ||
  fail "the signature does not verify: $verified"
grep -q 'Signature verification: ok' <<<"$verified" || fail "$verified"
grep -q 'Subject: /CN=QIR test signer' <<<"$verified" || fail "signed by someone else: $verified"

# One changed byte inside the program breaks the signature.
cp "$tmp/program.exe" "$tmp/changed.exe"
printf '\xff' | dd of="$tmp/changed.exe" bs=1 seek=1024 conv=notrunc 2>/dev/null
osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/changed.exe" >/dev/null 2>&1 &&
  fail "a changed program still verifies"
[ ! -e "$tmp/timestamps" ] || fail "QIR_SIGN_TIMESTAMP=none, yet a time stamp was asked: $(cat "$tmp/timestamps")"

# By default, and with a server named, the signature asks for a time stamp.
# The wrapper stands in for a server that cannot be reached: the signing
# fails, as a signature without the time stamp asked for is no success, and
# the file stays as it was.
for given in default http://timestamp.example.org/; do
  rm -f "$tmp/timestamps"
  cp "$tmp/original.exe" "$tmp/stamped.exe"
  if [ $given = default ]; then unset QIR_SIGN_TIMESTAMP; else export QIR_SIGN_TIMESTAMP=$given; fi
  if out=$(QIR_TEST_NO_SIGN=1 QIR_SIGN_CERT=$tmp/cert.pfx QIR_SIGN_PASSWORD=$password "$sign" "$tmp/stamped.exe" 2>&1); then
    fail "$given: signed although the time stamp could not be had: $out"
  fi
  want=$given
  [ $given = default ] && want=http://timestamp.digicert.com
  [ "$(cat "$tmp/timestamps" 2>/dev/null)" = "$want" ] || fail "$given: asked for '$(cat "$tmp/timestamps" 2>/dev/null)', not $want"
  cmp -s "$tmp/stamped.exe" "$tmp/original.exe" || fail "$given: a failed signing changed the file"
  no_leftovers
done
echo "packaging_signing: OK"
