#!/usr/bin/env bash
# Checks that every C++ source of the tree is as clang-format writes it with the tree's .clang-format.
# Usage: check-format.sh SOURCE_ROOT
# The tree was formatted with clang-format 14 (Debian's); other major versions place some lines differently, so the
# check skips, saying so, where only another version is installed.
set -uo pipefail
root=${1:?usage: check-format.sh SOURCE_ROOT}
cd "$root" || exit 1

formatter=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1 &&
        "$candidate" --version | grep -Eq 'version 14\.'; then
        formatter=$candidate
        break
    fi
done
if [ -z "$formatter" ]; then
    echo "SKIP: clang-format 14 is not installed (scripts/setup installs it)"
    exit 77
fi

# The check must be able to fail: a badly laid out file in a scratch copy of the settings is refused.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp .clang-format "$scratch/"
printf 'int  main( ) {return 0;}\n' >"$scratch/bad.cpp"
if (cd "$scratch" && "$formatter" --dry-run --Werror bad.cpp) >/dev/null 2>&1; then
    echo "FAIL: $formatter did not refuse a badly formatted file"
    exit 1
fi

if [ -d .git ] || git rev-parse --git-dir >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
        'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 'tools/*.h')
else
    mapfile -t files < <(find src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "FAIL: no sources found under $root"
    exit 1
fi

report=$("$formatter" --dry-run --Werror "${files[@]}" 2>&1)
status=$?
if [ $status -ne 0 ]; then
    echo "These files are not as clang-format lays them out (run: $formatter -i FILE):"
    printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/  \1/p' | sort -u
    exit 1
fi
echo "All ${#files[@]} sources are formatted."
