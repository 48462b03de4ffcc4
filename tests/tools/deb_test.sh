#!/usr/bin/env bash
# The Debian package of vlzip, made by cpack from this build folder: it holds the
# program, its man page, its bash completion and its copyright, the program shows the
# project's version, the completion completes, and lintian finds no error.
#
# Usage: deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/pkg") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$work"/pkg/*.deb)
[ "$(basename "$deb")" = "vlzip_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "package name $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for f in ./usr/bin/vlzip ./usr/share/man/man1/vlzip.1.gz \
  ./usr/share/bash-completion/completions/vlzip ./usr/share/doc/vlzip/copyright \
  ./usr/share/doc/vlzip/changelog.gz; do
  grep -qx "$f" "$work/files" || { cat "$work/files"; fail "missing from the package: $f"; }
done

dpkg-deb -x "$deb" "$work/root"
[ "$("$work/root/usr/bin/vlzip" --version)" = "vlzip $version" ] || fail "vlzip --version"
zcat "$work/root/usr/share/man/man1/vlzip.1.gz" | grep -q '^\.TH VLZIP 1' || fail "man page"
zcat "$work/root/usr/share/man/man1/vlzip.1.gz" | grep -qF ".TH VLZIP 1 \"2026\" \"vellora $version\"" ||
  fail "the man page does not show version $version"

# The completion offers the commands and the overwrite modes.
completions=$(bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  complete_line() {
    COMP_LINE=$1; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vlzip; echo "${COMPREPLY[*]}"
  }
  complete_line "vlzip "
  complete_line "vlzip x a.zip -o n"
' _ "$work/root/usr/share/bash-completion/completions/vlzip")
[ "$completions" = $'l t x\nnever newer' ] || fail "completion gave: $completions"

# One lintian run: its report is shown, and its status decides.
lintian_status=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"
echo "vlzip package $(basename "$deb"): contents, version, completion and lintian good"
