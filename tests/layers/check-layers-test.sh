#!/usr/bin/env bash
# The layer check on small source trees made here: each case adds one include to a tree that is clean without it and
# says whether the check must refuse it.
set -uo pipefail
check=$(cd "$(dirname "$0")" && pwd)/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# case NAME FILE INCLUDE-LINE EXPECT(refused|accepted)
case_() {
    local name=$1 file=$2 line=$3 expect=$4 tree
    tree=$work/$(printf '%s' "$name" | tr -c 'a-z0-9' _)
    mkdir -p "$tree"/{platform/backends,modules,scenes,app}
    for f in platform/P.h platform/backends/B.cpp modules/M.h scenes/S.h app/A.h config.h main.cpp; do
        printf '#pragma once\n' >"$tree/$f"
    done
    printf '%s\n' "$line" >>"$tree/$file"
    "$check" "$tree" >"$tree.out" 2>&1
    local status=$?
    local got=accepted
    [ "$status" -eq 1 ] && got=refused
    if [ "$got" = "$expect" ]; then
        echo "ok: $name"
    else
        echo "FAIL: $name: $got (exit $status), expected $expect"
        cat "$tree.out"
        failures=$((failures + 1))
    fi
}

case_ "platform includes a scene" platform/P.h '#include "scenes/S.h"' refused
case_ "platform includes a module" platform/backends/B.cpp '#include "modules/M.h"' refused
case_ "platform includes the app by a relative path" platform/backends/B.cpp '#include "../../app/A.h"' refused
case_ "platform includes a module with angle brackets" platform/P.h '#include <modules/M.h>' refused
case_ "modules include a scene" modules/M.h '#  include "scenes/S.h"' refused
case_ "modules include the app" modules/M.h '#include "app/A.h"' refused
case_ "scenes include the app" scenes/S.h '#include "app/A.h"' refused
case_ "platform includes platform and config.h" platform/backends/B.cpp '#include "platform/P.h"
#include "config.h"' accepted
case_ "modules include platform" modules/M.h '#include "platform/P.h"' accepted
case_ "scenes include modules and platform" scenes/S.h '#include "modules/M.h"
#include <platform/P.h>' accepted
case_ "the app includes every layer" app/A.h '#include "scenes/S.h"
#include "modules/M.h"' accepted
case_ "main includes the app" main.cpp '#include "app/A.h"' accepted
case_ "system headers are not ours" platform/P.h '#include <string>
#include "nlohmann/json.hpp"' accepted

[ "$failures" -eq 0 ] && echo "layer check: every case as expected"
[ "$failures" -eq 0 ]
