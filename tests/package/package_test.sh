#!/usr/bin/env bash
# The Debian package that `cpack -G DEB` makes: its control fields, that it holds the files of
# an install under /usr, laid out as Debian's policy asks (compressed manual pages, changelog,
# machine-readable copyright), that lintian finds nothing wrong with it, and that the packed
# program runs.
# Usage: package_test.sh CPACK BUILD_DIR SOURCE_DIR static|dynamic   (how the build links q)
set -euo pipefail
cpack=$1 build_dir=$2 source_dir=$3 linked=$4

source "$(dirname "${BASH_SOURCE[0]}")/../support/script_support.sh"
command -v dpkg-deb >/dev/null || { echo "SKIPPED: dpkg-deb is not installed"; exit 77; }
command -v gzip >/dev/null || { echo "SKIPPED: gzip is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build_dir" && "$cpack" -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$work/cpack.log")"
packages=("$work"/*.deb)
[[ ${#packages[@]} -eq 1 && -f ${packages[0]} ]] || fail "no single package in $work"
deb=${packages[0]}

field() { dpkg-deb -f "$deb" "$1"; }
package=q-rerun
version=$(field Version)
[[ $(field Package) == "$package" ]] || fail "package name $(field Package)"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version $version"
[[ -n $(field Maintainer) && $(field Description) == *history* ]] || fail "control fields"

dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
# A program linked dynamically depends on the C library, and on the C++ library (libstdc++ or
# libc++) that it needs; one linked statically (the default build on Linux) on nothing, and
# tells lintian why.
needed=unknown
if command -v readelf >/dev/null; then
  needed=$(LC_ALL=C readelf -d "$root/bin/q" | grep '(NEEDED)' || true)
  [[ ($linked == static && -z $needed) || ($linked == dynamic && -n $needed) ]] ||
    fail "the build links q $linked, but the packed q needs: $needed"
else
  echo "readelf is not installed: the packed q is taken to be linked as the build says ($linked)"
fi
overrides=$root/share/lintian/overrides/$package
depends=$(field Depends)
if [[ $linked == dynamic ]]; then
  [[ $depends == *libc6* ]] &&
    [[ $needed != *libstdc++.so* || $depends == *libstdc++6* ]] &&
    [[ $needed != *libc++.so* || $depends == *libc++1* ]] ||
    fail "dependencies: $depends, for: $needed"
  [[ ! -e $overrides ]] || fail "lintian overrides in a package of dynamic programs"
else
  [[ -z $depends ]] || fail "dependencies of a static program: $depends"
  grep -q '^statically-linked-binary \[usr/bin/q\]$' "$overrides" || fail "lintian overrides"
fi
[[ -x $root/bin/q && -x $root/bin/q-history && $(readlink "$root/bin/qp") == q &&
  $(readlink "$root/bin/qq") == q && $(readlink "$root/bin/qqp") == q ]] || fail "programs"
[[ -f $root/share/q/q.bash && -f $root/share/q/q.zsh && -f $root/share/q/q.fish &&
  -f $root/share/q/q-recorder.zsh && -f $root/share/q/q-recorder.fish ]] ||
  fail "shell files"

# Every page compressed, without a name or time in it, and the other names' pages links to q's.
uncompressed=$(find "$root/share/man" ! -type d ! -name '*.gz')
[[ -z $uncompressed ]] || fail "uncompressed manual pages: $uncompressed"
for page in "$source_dir"/man/*.1; do
  packed=$root/share/man/man1/$(basename "$page").gz
  [[ -f $packed && ! -L $packed ]] && gzip -9n -c "$page" | cmp -s - "$packed" ||
    fail "$(basename "$page") is not packed as gzip -9n compresses it"
done
for name in qq qp qqp; do
  [[ $(readlink "$root/share/man/man1/$name.1.gz") == q.1.gz ]] || fail "$name.1.gz is no link"
done
if command -v man >/dev/null; then
  page=$(MANWIDTH=80 man -M "$root/share/man" q 2>&1) || fail "man q failed: $page"
  other=$(MANWIDTH=80 man -M "$root/share/man" qp 2>&1) || fail "man qp failed: $other"
  [[ $page == *SYNOPSIS* && $other == "$page" ]] || fail "man qp shows another page"
fi

# The documentation in the folder named after the package: CHANGELOG, compressed the same way,
# and the licence in the machine-readable format.
doc=$root/share/doc/$package
[[ ! -e $root/share/doc/q ]] || fail "share/doc/q is in the package"
gzip -9n -c "$source_dir/CHANGELOG" | cmp -s - "$doc/changelog.gz" ||
  fail "changelog.gz is not CHANGELOG as gzip -9n compresses it"
[[ $(head -n 1 "$doc/copyright") == \
  'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ]] ||
  fail "copyright is not in the machine-readable format"
terms=$(sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
[[ $terms == "$(tail -n +5 "$source_dir/LICENSE")" ]] || fail "copyright: the licence's terms"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$doc/copyright" ||
  fail "copyright: the holders"

# A package whose version has no entry in CHANGELOG is not made.
if (cd "$build_dir" && "$cpack" -G DEB -D CPACK_PACKAGE_VERSION=0.0.0 -B "$work/unlisted" \
  >"$work/cpack.log" 2>&1); then
  fail "a package of a version that CHANGELOG does not list was made"
fi
grep -q 'CHANGELOG has no entry for' "$work/cpack.log" ||
  fail "cpack failed otherwise: $(cat "$work/cpack.log")"

# lintian reports no error and no warning. A program whose manual page is not written yet is
# only noted.
if command -v lintian >/dev/null; then
  lintian --fail-on none --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>"$work/lintian.err" ||
    fail "lintian failed: $(cat "$work/lintian.err")"
  problems=()
  while IFS= read -r line; do
    if [[ $line =~ ^W:\ [^:]+:\ no-manual-page\ \[usr/bin/([^]]+)\]$ &&
      ! -e $source_dir/man/${BASH_REMATCH[1]}.1 ]]; then
      echo "lintian: $line (man/${BASH_REMATCH[1]}.1 is not written yet)"
    elif [[ $line == E:* || $line == W:* ]]; then
      problems+=("$line")
    fi
  done <"$work/lintian.log"
  ((${#problems[@]} == 0)) || fail "lintian:"$'\n'"$(printf '%s\n' "${problems[@]}")"
else
  echo "lintian is not installed: the package is not checked against Debian's policy"
fi

printf 'make all\n' >"$work/history"
out=$(env -i "${sanitizer_settings[@]}" history="$work/history" "$root/bin/qp") || fail "qp failed"
[[ $out == 'make all' ]] || fail "the packed qp printed '$out'"
echo "PASSED: $(basename "$deb")"
