#!/usr/bin/env bash
# The installed layout: q with its other names as relative links, the manual pages (q's under
# every name), the shell files and the copyright; qp and qqp started through their links; the
# page rendered by man.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake=$1 build_dir=$2 source_dir=$3

source "$(dirname "${BASH_SOURCE[0]}")/../support/script_support.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" --component q >/dev/null

[[ -f $prefix/bin/q && ! -L $prefix/bin/q && -x $prefix/bin/q ]] || fail "bin/q is not a program"
# Every page as written, uncompressed: man reads it so on every system.
for page in "$source_dir"/man/*.1; do
  installed=$prefix/share/man/man1/$(basename "$page")
  [[ -f $installed && ! -L $installed ]] && cmp -s "$page" "$installed" ||
    fail "$(basename "$page") is not installed as written"
done
[[ -x $prefix/bin/q-history && ! -L $prefix/bin/q-history ]] || fail "bin/q-history is not a program"
for name in qq qp qqp; do
  [[ $(readlink "$prefix/bin/$name") == q ]] || fail "bin/$name is not a relative link to q"
  [[ $(readlink "$prefix/share/man/man1/$name.1") == q.1 ]] || fail "$name.1 is not a link to q.1"
done
for file in q.bash q.zsh q.fish q-recorder.zsh q-recorder.fish; do
  cmp -s "$source_dir/shell/$file" "$prefix/share/q/$file" || fail "share/q/$file not installed"
done
cmp -s "$source_dir/LICENSE" "$prefix/share/doc/q/copyright" || fail "no share/doc/q/copyright"

# The names decide the mode, so qp prints, and qqp shows the command for editing, then prints
# the edited command that an empty line accepts.
printf 'make all\nls -l\nqp make\n' >"$work/history"
run() { env -i "${sanitizer_settings[@]}" history="$work/history" "$@"; }
out=$(run "$prefix/bin/qp" make 2>"$work/err") || fail "qp failed"
[[ $out == 'make all' && ! -s $work/err ]] || fail "qp printed '$out': $(cat "$work/err")"
out=$(printf 'x\n\n' | run "$prefix/bin/qqp" ls 2>"$work/err") || fail "qqp failed"
[[ $out == 'xs -l' && $(cat "$work/err") == $'ls -l\nxs -l' ]] ||
  fail "qqp printed '$out', showed '$(cat "$work/err")'"
[[ $(cat "$work/history") == $'make all\nls -l\nqp make\nmake all\nxs -l' ]] ||
  fail "the history file holds: $(cat "$work/history")"

# A whole install lists every file it made in share/q/installed-files, itself included, and the
# README's uninstall, run from anywhere without the build folder, leaves nothing of it under the
# prefix, folders included, and removes nothing else (nor the prefix, ~/.local).
uninstall=$(grep -m 1 '^(cd ~/.local && while IFS= read -r file' "$source_dir/README.md") ||
  fail "the README has no uninstall"
second=$work/second/prefix
"$cmake" --install "$build_dir" --prefix "$second" >/dev/null
[[ $(sort "$second/share/q/installed-files") == "$(cd "$second" && find . ! -type d | sed 's|^\./||' | sort)" ]] ||
  fail "share/q/installed-files does not list the files installed"
mkdir -p "$work/elsewhere" && touch "$work/second/kept"
(cd "$work/elsewhere" && sh -c "${uninstall//\~\/.local/$second}")
[[ -z $(find "$second" -mindepth 1) && -e $work/second/kept ]] ||
  fail "the uninstall left: $(find "$work/second")"

# man renders the page, and finds it under each name in the installed manual folder.
if ! command -v man >/dev/null; then
  echo "man is not installed: the rendering of the page is not checked"
  exit 0
fi
# -M, not man-db's -l: the BSDs' and mandoc's man take it too.
page=$(MANWIDTH=80 man -M "$prefix/share/man" q 2>&1) || fail "man q failed: $page"
for heading in NAME SYNOPSIS EDITING ENVIRONMENT FILES 'SHELL SETUP' 'EXIT STATUS' EXAMPLES; do
  grep -qx -- "$heading" <<<"$page" || fail "the rendered page has no $heading"
done
for name in qq qp qqp; do
  other=$(MANWIDTH=80 man -M "$prefix/share/man" "$name" 2>&1) || fail "man $name failed: $other"
  [[ $other == "$page" ]] || fail "man $name shows another page"
done
echo "PASSED: installed layout, qp and qqp through their links, and the manual page"
