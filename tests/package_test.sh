#!/usr/bin/env bash
# The Debian package that `cpack -G DEB` makes: its control fields, that it holds the same
# files as an install under /usr, and that the packed program runs.
# Usage: package_test.sh CPACK BUILD_DIR static|dynamic   (how the build links q)
set -euo pipefail
cpack=$1 build_dir=$2 linked=$3

source "$(dirname "${BASH_SOURCE[0]}")/support/script_support.sh"
command -v dpkg-deb >/dev/null || { echo "SKIPPED: dpkg-deb is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build_dir" && "$cpack" -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$work/cpack.log")"
packages=("$work"/*.deb)
[[ ${#packages[@]} -eq 1 && -f ${packages[0]} ]] || fail "no single package in $work"
deb=${packages[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == q ]] || fail "package name $(field Package)"
[[ $(field Version) =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version $(field Version)"
[[ -n $(field Maintainer) && $(field Description) == *history* ]] || fail "control fields"

dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
# A program linked dynamically depends on the C and C++ libraries (libstdc++ or libc++); one
# linked statically (the default build on Linux) on nothing.
if command -v readelf >/dev/null; then
  needed=$(LC_ALL=C readelf -d "$root/bin/q" | grep -c '(NEEDED)' || true)
  [[ ($linked == static && $needed == 0) || ($linked == dynamic && $needed != 0) ]] ||
    fail "the build links q $linked, but the packed q needs $needed libraries"
else
  echo "readelf is not installed: the packed q is taken to be linked as the build says ($linked)"
fi
if [[ $linked == dynamic ]]; then
  [[ $(field Depends) == *libc6* && $(field Depends) == *libstdc++6* ]] ||
    [[ $(field Depends) == *libc6* && $(field Depends) == *libc++1* ]] ||
    fail "dependencies: $(field Depends)"
else
  [[ -z $(field Depends) ]] || fail "dependencies of a static program: $(field Depends)"
fi
[[ -x $root/bin/q && $(readlink "$root/bin/qp") == q && $(readlink "$root/bin/qq") == q &&
  $(readlink "$root/bin/qqp") == q ]] || fail "programs"
[[ -f $root/share/man/man1/q.1 && $(readlink "$root/share/man/man1/qqp.1") == q.1 ]] ||
  fail "manual pages"
[[ -f $root/share/q/q.bash && -f $root/share/q/q.zsh && -f $root/share/q/q.fish ]] ||
  fail "shell files"
grep -q 'MIT License' "$root/share/doc/q/copyright" || fail "copyright"

printf 'make all\n' >"$work/history"
out=$(env -i "${sanitizer_settings[@]}" history="$work/history" "$root/bin/qp") || fail "qp failed"
[[ $out == 'make all' ]] || fail "the packed qp printed '$out'"
echo "PASSED: $(basename "$deb")"
