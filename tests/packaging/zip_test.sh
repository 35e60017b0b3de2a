#!/usr/bin/env bash
# Builds the Windows zip from this build tree and checks that it holds the program, its README and the licence, and
# nothing else (in particular no stand-in driver).
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G ZIP -B "$scratch/out" >/dev/null)
zip="$scratch/out/fetchwell-${version}-win64.zip"
[ -f "$zip" ] || { echo "no $zip"; ls "$scratch/out"; exit 1; }
contents=$(cd "$scratch" && cmake -E tar tf "$zip" | grep -v '/$' | sort)
expected=$(printf '%s\n' "fetchwell-${version}-win64/LICENSE.txt" "fetchwell-${version}-win64/README.txt" \
    "fetchwell-${version}-win64/fetchwell.exe")
if [ "$contents" != "$expected" ]; then
    printf 'the zip holds:\n%s\nexpected:\n%s\n' "$contents" "$expected"
    exit 1
fi
(cd "$scratch" && cmake -E tar xf "$zip")
for text in README.txt LICENSE.txt; do
    grep -q $'\r$' "$scratch/fetchwell-${version}-win64/$text" || { echo "$text lacks CR LF line ends"; exit 1; }
done
grep -q "MIT License" "$scratch/fetchwell-${version}-win64/LICENSE.txt" || { echo "LICENSE.txt is not the licence"; exit 1; }
grep -q "Fetchwell $version" "$scratch/fetchwell-${version}-win64/README.txt" || { echo "README.txt lacks the version"; exit 1; }
cmp -s "$scratch/fetchwell-${version}-win64/fetchwell.exe" "$build/src/platform/windows/shipped/fetchwell.exe" ||
    { echo "the zip's fetchwell.exe is not the stripped one"; exit 1; }
echo "the zip holds fetchwell.exe, README.txt and LICENSE.txt"
