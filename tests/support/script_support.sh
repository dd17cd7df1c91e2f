# Shared by the test scripts: sourced, not run.

# A sanitized build of q needs its sanitizer settings in the clean environments that the
# scripts start it in.
sanitizer_settings=()
for name in ASAN_OPTIONS UBSAN_OPTIONS; do
  if [[ -n ${!name-} ]]; then sanitizer_settings+=("$name=${!name}"); fi
done

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
