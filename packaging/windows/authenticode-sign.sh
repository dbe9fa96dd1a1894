#!/bin/sh
# Signs a Windows program, DLL, installer or Windows Installer package in place with Authenticode
# (Debian's osslsigncode):
#   authenticode-sign.sh <settings> <file>
# <settings> is written by the build (cmake/Signing.cmake), one value a line: the osslsigncode
# program, the PKCS#12 file, the time-stamp server (an empty line: none), the description and
# the address the signature names. The certificate's password is the environment's
# QV_SIGN_PASSWORD; it reaches osslsigncode through a pipe, so it never stands on a command line,
# in a file or in the build's output. NSIS runs this too (!finalize, !uninstfinalize).
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 <settings> <file>" >&2
  exit 2
fi
settings=$1
file=$2
{
  IFS= read -r tool
  IFS= read -r pkcs12
  IFS= read -r timestamp
  IFS= read -r description
  IFS= read -r url
} <"$settings"

signed="$file.signed"
rm -f "$signed"
set -- sign -pkcs12 "$pkcs12" -h sha256 -n "$description" -i "$url"
if [ -n "$timestamp" ]; then
  set -- "$@" -ts "$timestamp"
fi
# A certificate without a password takes no -readpass (osslsigncode refuses an empty one).
if [ -n "${QV_SIGN_PASSWORD:-}" ]; then
  set -- "$@" -readpass /dev/stdin
fi
if ! out=$(printf '%s' "${QV_SIGN_PASSWORD:-}" | "$tool" "$@" -in "$file" -out "$signed" 2>&1); then
  rm -f "$signed"
  printf '%s\n' "$out" >&2
  if [ -z "${QV_SIGN_PASSWORD:-}" ]; then
    echo "$0: could not sign $file with $pkcs12; is its password in QV_SIGN_PASSWORD?" >&2
  else
    echo "$0: could not sign $file with $pkcs12" >&2
  fi
  exit 1
fi
mv -f "$signed" "$file"
