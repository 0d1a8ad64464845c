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
    mkdir -p "$tree"/{platform/{os,camera,ui/display,backends},modules/{core,data,dialogs,comms},scenes/menus,app}
    for f in platform/os/P.h platform/camera/C.h platform/ui/U.h platform/ui/display/D.h platform/backends/B.cpp \
        modules/core/M.h modules/data/DA.h modules/dialogs/DL.h modules/comms/CO.h scenes/menus/S.h app/A.h config.h \
        main.cpp; do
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

case_ "platform includes a scene" platform/os/P.h '#include "scenes/menus/S.h"' refused
case_ "platform includes a module" platform/backends/B.cpp '#include "modules/core/M.h"' refused
case_ "platform includes the app by a relative path" platform/backends/B.cpp '#include "../../app/A.h"' refused
case_ "platform includes a module with angle brackets" platform/os/P.h '#include <modules/core/M.h>' refused
case_ "modules include a scene" modules/core/M.h '#  include "scenes/menus/S.h"' refused
case_ "modules include the app" modules/comms/CO.h '#include "app/A.h"' refused
case_ "scenes include the app" scenes/menus/S.h '#include "app/A.h"' refused
case_ "platform includes platform and config.h" platform/backends/B.cpp '#include "platform/os/P.h"
#include "config.h"' accepted
case_ "modules include platform" modules/core/M.h '#include "platform/os/P.h"' accepted
case_ "scenes include modules and platform" scenes/menus/S.h '#include "modules/core/M.h"
#include <platform/os/P.h>' accepted
case_ "the app includes every layer" app/A.h '#include "scenes/menus/S.h"
#include "modules/core/M.h"' accepted
case_ "main includes the app" main.cpp '#include "app/A.h"' accepted
case_ "system headers are not ours" platform/os/P.h '#include <string>
#include "nlohmann/json.hpp"' accepted

# Inside the platform: os, then camera, then ui, then the backends.
case_ "os includes the screen" platform/os/P.h '#include "platform/ui/U.h"' refused
case_ "os includes a display object by a relative path" platform/os/P.h '#include "../ui/display/D.h"' refused
case_ "os includes the camera" platform/os/P.h '#include "platform/camera/C.h"' refused
case_ "os includes a backend" platform/os/P.h '#include "platform/backends/B.cpp"' refused
case_ "the camera includes the screen" platform/camera/C.h '#include "platform/ui/display/D.h"' refused
case_ "the screen includes a backend" platform/ui/display/D.h '#include "platform/backends/B.cpp"' refused
case_ "the camera includes os and config.h" platform/camera/C.h '#include "platform/os/P.h"
#include "config.h"' accepted
case_ "the screen includes os, the camera and itself" platform/ui/U.h '#include "platform/os/P.h"
#include "platform/camera/C.h"
#include "display/D.h"' accepted
case_ "a backend includes the whole platform" platform/backends/B.cpp '#include "platform/ui/U.h"
#include "platform/camera/C.h"
#include "platform/os/P.h"' accepted
# Inside the modules: core, then data and dialogs side by side, then comms.
case_ "core includes data" modules/core/M.h '#include "modules/data/DA.h"' refused
case_ "core includes the dialogs" modules/core/M.h '#include "modules/dialogs/DL.h"' refused
case_ "core includes comms by a relative path" modules/core/M.h '#include "../comms/CO.h"' refused
case_ "data includes the dialogs" modules/data/DA.h '#include "modules/dialogs/DL.h"' refused
case_ "the dialogs include data" modules/dialogs/DL.h '#include "modules/data/DA.h"' refused
case_ "the dialogs include comms" modules/dialogs/DL.h '#include "modules/comms/CO.h"' refused
case_ "data and the dialogs include core" modules/data/DA.h '#include "modules/core/M.h"' accepted
case_ "comms includes every module" modules/comms/CO.h '#include "modules/core/M.h"
#include "modules/data/DA.h"
#include "modules/dialogs/DL.h"
#include "platform/ui/U.h"' accepted

[ "$failures" -eq 0 ] && echo "layer check: every case as expected"
[ "$failures" -eq 0 ]
