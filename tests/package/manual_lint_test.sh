#!/usr/bin/env bash
# The manual pages render without a warning from mandoc's lint and from groff.
# Usage: manual_lint_test.sh PAGE...
set -euo pipefail
checked=0
for page in "$@"; do
  if command -v mandoc >/dev/null; then
    out=$(mandoc -Tlint -Wall "$page" 2>&1) || true
    [[ -z $out ]] || { echo "FAILED: mandoc -Tlint $page: $out" >&2; exit 1; }
    checked=1
  fi
  if command -v groff >/dev/null; then
    out=$(groff -man -ww -z "$page" 2>&1) || true
    [[ -z $out ]] || { echo "FAILED: groff -man -ww -z $page: $out" >&2; exit 1; }
    checked=1
  fi
done
if ((checked == 0)); then
  echo "SKIPPED: neither mandoc nor groff is installed, so the manual pages are not checked"
  exit 77
fi
echo "PASSED: the manual pages have no warnings"
