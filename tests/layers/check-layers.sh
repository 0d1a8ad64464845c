#!/usr/bin/env bash
# Refuses an include that points up the layers: platform must not include modules, scenes or app; modules must not
# include scenes or app; scenes must not include app. Inside a layer its folders point one way too: in the platform,
# os (the device's services) knows nothing of the others, camera uses os, ui (the screen) uses os and camera, and the
# backends use all three; in the modules, core uses no other module, data and dialogs use core and not each other,
# and comms uses them all. Each include is resolved the way the compiler does it (a quoted name in the including
# file's folder first, then from the source root), so "scenes/x.h" and "../scenes/x.h" are both caught. Headers of
# the source root (config.h) count as the lowest part of the platform.
# usage: check-layers.sh SOURCE_ROOT    (exits 1 and names each offending line)
set -uo pipefail
root=$(realpath -e "${1:?usage: check-layers.sh SOURCE_ROOT}") || exit 2

# place FILE: "LAYER LEVEL NAME" of a file under the root. LAYER: 0 platform, 1 modules, 2 scenes, 3 app, 4 main and
# the rest. LEVEL orders the folders inside a layer; two folders of one level are peers that must not include each
# other. NAME is what a message calls the folder.
place() {
    local rel=${1#"$root"/}
    case "$rel" in
        platform/os/*) echo "0 0 platform/os" ;;
        platform/camera/*) echo "0 1 platform/camera" ;;
        platform/ui/*) echo "0 2 platform/ui" ;;
        platform/backends/*) echo "0 3 platform/backends" ;;
        platform/*) echo "0 0 platform" ;;
        modules/core/*) echo "1 0 modules/core" ;;
        modules/data/*) echo "1 1 modules/data" ;;
        modules/dialogs/*) echo "1 1 modules/dialogs" ;;
        modules/comms/*) echo "1 2 modules/comms" ;;
        modules/*) echo "1 0 modules" ;;
        scenes/*) echo "2 0 scenes" ;;
        app/*) echo "3 0 app" ;;
        */*) echo "4 0 main" ;;
        *.h) echo "0 0 platform" ;;
        *) echo "4 0 main" ;;
    esac
}
names=(platform modules scenes app main)

bad=0
checked=0
while IFS= read -r -d '' file; do
    read -r mine mylevel myname < <(place "$file")
    [ "$mine" -ge 4 ] && continue
    dir=$(dirname "$file")
    number=0
    while IFS= read -r line || [ -n "$line" ]; do
        number=$((number + 1))
        [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
        kind=${BASH_REMATCH[1]}
        name=${BASH_REMATCH[2]}
        target=""
        if [ "$kind" = '"' ] && [ -e "$dir/$name" ]; then
            target=$(realpath -m "$dir/$name")
        elif [ -e "$root/$name" ]; then
            target=$(realpath -m "$root/$name")
        fi
        [ -n "$target" ] || continue # a system or third-party header
        case "$target" in "$root"/*) ;; *) continue ;; esac
        checked=$((checked + 1))
        read -r theirs theirlevel theirname < <(place "$target")
        if [ "$theirs" -gt "$mine" ]; then
            echo "${file#"$root"/}:$number: ${names[$mine]} must not include ${names[$theirs]}: $name"
            bad=$((bad + 1))
        elif [ "$theirs" -eq "$mine" ] && { [ "$theirlevel" -gt "$mylevel" ] ||
            { [ "$theirlevel" -eq "$mylevel" ] && [ "$mylevel" -gt 0 ] && [ "$theirname" != "$myname" ]; }; }; then
            echo "${file#"$root"/}:$number: $myname must not include $theirname: $name"
            bad=$((bad + 1))
        fi
    done <"$file"
done < <(find "$root" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$bad" -gt 0 ]; then
    echo "$bad include(s) point up the layers"
    exit 1
fi
echo "layers: $checked includes of the project's own headers, none points up"
