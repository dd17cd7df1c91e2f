#!/usr/bin/env bash
# The release tarball that `cpack -G TGZ` makes: its name, exactly the files an install has
# (q and its three links, the manual pages, the shell files, the licence), SHA256SUMS beside it,
# and the q it holds, unpacked into a prefix, running under each of its names.
# Usage: tarball_test.sh CPACK BUILD_DIR ARCH LIBC [LAUNCHER...]
#   LIBC: musl or glibc, the C library that the tarball's q is to be linked with.
#   LAUNCHER: a command that runs the tarball's programs on this machine (qemu-user for a cross
#   build), or nothing.
set -euo pipefail
cpack=$1 build_dir=$2 arch=$3 libc=$4
shift 4
launcher=("$@")

source "$(dirname "${BASH_SOURCE[0]}")/../support/script_support.sh"
grep -q '^set(CPACK_GENERATOR ".*TGZ' "$build_dir/CPackConfig.cmake" ||
  { echo "SKIPPED: this build makes no tarball: it is sanitized, or its q is not static"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarball-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build_dir" && "$cpack" -G TGZ -B "$work/dist" >"$work/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$work/cpack.log")"
tarballs=("$work"/dist/*.tar.gz)
[[ ${#tarballs[@]} -eq 1 && -f ${tarballs[0]} ]] || fail "no single tarball in $work/dist"
tarball=${tarballs[0]}
name=$(basename "$tarball")
[[ $name =~ ^q-[0-9]+\.[0-9]+\.[0-9]+-linux-$arch\.tar\.gz$ ]] || fail "tarball named $name"

# Exactly these entries, the links as links, with no folder above bin/ and share/.
expected='bin/q
bin/q-history
bin/qp -> q
bin/qq -> q
bin/qqp -> q
share/doc/q/copyright
share/man/man1/q-history.1
share/man/man1/q.1
share/man/man1/qp.1 -> q.1
share/man/man1/qq.1 -> q.1
share/man/man1/qqp.1 -> q.1
share/q/q-recorder.fish
share/q/q-recorder.zsh
share/q/q.bash
share/q/q.fish
share/q/q.zsh'
listed=$(tar -tvzf "$tarball" | awk '$1 !~ /^d/ {
    line = $6; for (i = 7; i <= NF; i++) line = line " " $i; sub(/^\.\//, "", line); print line
  }' | LC_ALL=C sort)
[[ $listed == "$expected" ]] || fail "the tarball holds:"$'\n'"$listed"

# The checksum file lists the tarball with its digest.
sums=$work/dist/SHA256SUMS
[[ -f $sums ]] || fail "no SHA256SUMS beside the tarball"
if command -v sha256sum >/dev/null; then
  digest=$(sha256sum "$tarball" | cut -d' ' -f1)
elif command -v shasum >/dev/null; then
  digest=$(shasum -a 256 "$tarball" | cut -d' ' -f1)
else
  digest=$("$(dirname "$cpack")/cmake" -E sha256sum "$tarball" | cut -d' ' -f1)
fi
grep -qx "$digest  $name" "$sums" || fail "SHA256SUMS does not hold '$digest  $name': $(cat "$sums")"

# Unpacked into a prefix, q runs under each name, in an empty environment: a static program
# needs nothing of the system's.
prefix=$work/prefix
mkdir "$prefix"
tar -xzf "$tarball" -C "$prefix"
if command -v readelf >/dev/null; then
  ! LC_ALL=C readelf -l "$prefix/bin/q" | grep -q 'INTERP' || fail "the tarball's q is not static"
else
  echo "readelf is not installed: that the program is static is not checked"
fi
# glibc's start-up code, in every program linked with it, reads GLIBC_TUNABLES; musl's does not.
if grep -q GLIBC_TUNABLES "$prefix/bin/q"; then built_on=glibc; else built_on=musl; fi
[[ $built_on == "$libc" ]] || fail "the tarball's q is linked with $built_on, not $libc"
printf 'echo one\nprintf "%%s\\n" two\n' >"$work/history"
run() {
  local name=$1
  shift
  env -i "${sanitizer_settings[@]}" history="$work/history" SHELL=/bin/sh \
    ${launcher[@]+"${launcher[@]}"} "$prefix/bin/$name" "$@"
}
out=$(run qp echo 2>"$work/err") || fail "qp failed: $(cat "$work/err")"
[[ $out == 'echo one' && ! -s $work/err ]] || fail "qp printed '$out'"
out=$(run q two 2>"$work/err") || fail "q failed: $(cat "$work/err")"
[[ $out == two && $(cat "$work/err") == 'printf "%s\n" two' ]] || fail "q printed '$out'"
out=$(printf '     ^x\n\n' | run qqp one 2>"$work/err") || fail "qqp failed: $(cat "$work/err")"
[[ $out == 'echo xone' ]] || fail "qqp printed '$out'"
# qqp recorded its command, which qq now finds and runs.
out=$(printf '\n' | run qq one 2>"$work/err") || fail "qq failed: $(cat "$work/err")"
[[ $out == xone ]] || fail "qq printed '$out'"
echo "PASSED: $name, its files and SHA256SUMS, and its q under every name"
