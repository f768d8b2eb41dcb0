# step <what> <command>...: runs a command of a longer script with its output appended to $log,
# says how long it took, and on failure shows the end of the log and stops. Sourced by the
# scripts that print a short summary instead of every tool's output.
step() {
  local what=$1 start=$SECONDS
  shift
  printf '%-58s' "$what"
  if ! "$@" >>"$log" 2>&1; then
    echo "failed"
    echo "$(basename "$0" .sh): '$*' failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
  echo "done, $((SECONDS - start)) s"
}
