#!/usr/bin/env bash
# `make run` builds only what the demo starts: the Makefile asks CMake for brindle-demo, and brindle-demo depends on
# the app, its decoder and the back-office simulator, never on a test or a benchmark.
# usage: make-run-targets.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=${1:?usage: make-run-targets.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: make-run-targets.sh SOURCE_DIR BUILD_DIR}
fail() { echo "FAILED: $*" >&2; exit 1; }

plan=$(make -n -C "$src" run BUILD="$build" JOBS=1 2>&1) || fail "make -n run: $plan"
grep -q -- "cmake --build $build -j1 --target brindle-demo\$" <<<"$plan" || fail "make run does not build brindle-demo alone: $plan"
if grep -E -- "cmake --build $build -j1\$" <<<"$plan"; then fail "make run builds every target"; fi
grep -q "scripts/demo $build" <<<"$plan" || fail "make run does not start scripts/demo: $plan"
grep -q -- "--target brindle-demo" < <(make -n -C "$src" test BUILD="$build" JOBS=1) && fail "make test builds only the demo"

makefile2=$build/CMakeFiles/Makefile2
if [ ! -f "$makefile2" ]; then
    echo "skipped: $build was not made by the Makefile generator"
    exit 77
fi
# Every target brindle-demo reaches, from the generated "X.dir/all: Y.dir/all" dependency lines.
reached=$(awk '
    /^[^ \t#].*\.dir\/all: .*\.dir\/all$/ { sub(/:$/, "", $1); deps[$1] = deps[$1] " " $2 }
    END {
        todo[1] = "CMakeFiles/brindle-demo.dir/all"; n = 1
        while (n > 0) {
            t = todo[n--]
            if (t in seen) continue
            seen[t] = 1
            print t
            k = split(deps[t], d, " ")
            for (i = 1; i <= k; i++) todo[++n] = d[i]
        }
    }' "$makefile2" | sed 's|.*CMakeFiles/\(.*\)\.dir/all|\1|' | sort)
for needed in brindle-demo brindle brindle-decoder brindle-backoffice-sim; do
    grep -qx -- "$needed" <<<"$reached" || fail "brindle-demo does not build $needed (it builds: $(echo $reached))"
done
if grep -E 'test|bench|fuzz' <<<"$reached"; then fail "brindle-demo builds tests or benchmarks"; fi
echo "ok: make run builds $(echo $reached)"
