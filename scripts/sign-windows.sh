#!/usr/bin/env bash
# Signs Windows programs in place (Authenticode, osslsigncode):
#   QIR_SIGN_CERT=cert.pfx QIR_SIGN_PASSWORD=... scripts/sign-windows.sh FILE...
# Without QIR_SIGN_CERT it leaves them as they are and says "unsigned".
# The password reaches osslsigncode in a file only this user can read, in a
# private temporary folder removed on every exit, never on a command line,
# and is never printed. (osslsigncode 2.5, Debian 12's, reads "-readpass -"
# as a file named "-".) Each signature takes an RFC 3161 time stamp, so it
# stays valid after the certificate expires: from QIR_SIGN_TIMESTAMP, a
# time-stamp server's URL (default http://timestamp.digicert.com), or none
# with QIR_SIGN_TIMESTAMP=none (a signature then ends with its certificate;
# the tests sign so, without the network).
set -euo pipefail
say() { echo "sign-windows: $*"; }
die() { echo "sign-windows: $*" >&2; exit 1; }

[ $# -gt 0 ] || die "no file to sign"
if [ -z "${QIR_SIGN_CERT:-}" ]; then
  say "unsigned: no certificate given (QIR_SIGN_CERT, QIR_SIGN_PASSWORD): $(for f in "$@"; do basename "$f"; done | paste -sd ' ')"
  exit 0
fi
[ -f "$QIR_SIGN_CERT" ] || die "no certificate file $QIR_SIGN_CERT"
command -v osslsigncode >/dev/null || die "osslsigncode not installed (Debian package osslsigncode)"

secret=$(umask 077 && mktemp -d)
trap 'rm -rf "$secret"' EXIT
# printf is a shell builtin: the password shows in no process list.
(umask 077 && printf '%s' "${QIR_SIGN_PASSWORD:-}" >"$secret/password")

options=(-pkcs12 "$QIR_SIGN_CERT" -readpass "$secret/password" -h sha256 -n "QIR Service Tools")
timestamp=${QIR_SIGN_TIMESTAMP:-http://timestamp.digicert.com}
if [ "$timestamp" = none ]; then
  say "no time stamp (QIR_SIGN_TIMESTAMP=none): the signatures end with the certificate"
else
  options+=(-ts "$timestamp")
fi
for file in "$@"; do
  signed="$file.signed"
  rm -f "$signed"
  if ! osslsigncode sign "${options[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    sed 's/^/  /' "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    die "signing $(basename "$file") failed"
  fi
  rm -f "$signed.log"
  mv -f "$signed" "$file"
  say "signed $(basename "$file")"
done
