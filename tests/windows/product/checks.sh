# The small check vocabulary of the product test scripts: sourced, never run on its own.
# Each failed check is counted and named on standard error; finish_checks ends the script with
# the verdict.
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
expect_contains() { # <what> <text> <part>
  if [[ "$2" != *"$3"* ]]; then fail "$1: no '$3' in:"$'\n'"$2"; fi
}
step() { echo; echo "== $*"; }
finish_checks() {
  echo
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "every check passed"
}
