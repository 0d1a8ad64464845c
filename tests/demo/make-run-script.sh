#!/usr/bin/env bash
# What `make run` does, as make test runs it: scripts/demo starts the simulator with the demo data, points the app
# at it and runs the app, here headless with a tiny script, and exits with the app's status. It runs in a demo
# folder of its own, never in BUILD_DIR/demo: that folder is the user's, and a `make run` may be using it.
# usage: make-run-script.sh SOURCE_DIR BUILD_DIR SCRIPT
set -uo pipefail
src=${1:?usage: make-run-script.sh SOURCE_DIR BUILD_DIR SCRIPT}
build=${2:?usage: make-run-script.sh SOURCE_DIR BUILD_DIR SCRIPT}
script=${3:?usage: make-run-script.sh SOURCE_DIR BUILD_DIR SCRIPT}
demo=$(mktemp -d "${TMPDIR:-/tmp}/brindle-demo.XXXXXX") || exit 1
trap 'rm -rf "$demo"' EXIT

out=$(BRINDLE_DEMO_DIR=$demo "$src/scripts/demo" "$build" --headless --script "$script" 2>&1)
status=$?
echo "$out"
[ "$status" -eq 0 ] || { echo "FAILED: scripts/demo ended with $status"; exit 1; }
# The app's documents and log, and the simulator's records, are in the folder the run was given.
[ -s "$demo/documents/brindledebuglog.txt" ] || { echo "FAILED: the app did not use $demo/documents"; exit 1; }
grep -qF "(records in $demo/record)" <<<"$out" || { echo "FAILED: the simulator did not record in $demo/record"; exit 1; }
echo "ok: make run's script ran in a demo folder of its own"
