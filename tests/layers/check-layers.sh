#!/usr/bin/env bash
# Refuses an include that points up the layers: platform must not include modules, scenes or app; modules must not
# include scenes or app; scenes must not include app. Each include is resolved the way the compiler does it (a quoted
# name in the including file's folder first, then from the source root), so "scenes/x.h" and "../scenes/x.h" are
# both caught. Headers of the source root (config.h) count as platform.
# usage: check-layers.sh SOURCE_ROOT    (exits 1 and names each offending line)
set -uo pipefail
root=$(realpath -e "${1:?usage: check-layers.sh SOURCE_ROOT}") || exit 2

# rank FILE: the layer of a file under the root (0 platform, 1 modules, 2 scenes, 3 app, 4 main and the rest)
rank() {
    local rel=${1#"$root"/}
    case "$rel" in
        platform/*) echo 0 ;;
        modules/*) echo 1 ;;
        scenes/*) echo 2 ;;
        app/*) echo 3 ;;
        */*) echo 4 ;;
        *.h) echo 0 ;;
        *) echo 4 ;;
    esac
}
names=(platform modules scenes app main)

bad=0
checked=0
while IFS= read -r -d '' file; do
    mine=$(rank "$file")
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
        theirs=$(rank "$target")
        if [ "$theirs" -gt "$mine" ]; then
            echo "${file#"$root"/}:$number: ${names[$mine]} must not include ${names[$theirs]}: $name"
            bad=$((bad + 1))
        fi
    done <"$file"
done < <(find "$root" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$bad" -gt 0 ]; then
    echo "$bad include(s) point up the layers"
    exit 1
fi
echo "layers: $checked includes of the project's own headers, none points up"
