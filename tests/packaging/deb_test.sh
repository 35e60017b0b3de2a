#!/usr/bin/env bash
# Builds the .deb from this build tree, unpacks it into a scratch root, and checks its files, its dependencies,
# that the installed programs run, that lintian finds no error or warning and that its AppStream data is valid.
set -euo pipefail
build=$1
version=$2
hardened=${3:-ON}  # whether the build took Debian's hardening flags (the sanitizer builds do not)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb="$scratch/out/fetchwell_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no $deb"; ls "$scratch/out"; exit 1; }
dpkg-deb -x "$deb" "$scratch/root"

fail=0
for file in usr/bin/fetchwell usr/bin/fetchwell-cli usr/bin/fetchwell-sim \
    usr/share/applications/fetchwell.desktop usr/share/icons/hicolor/scalable/apps/fetchwell.svg \
    usr/share/icons/hicolor/16x16/apps/fetchwell.png usr/share/icons/hicolor/32x32/apps/fetchwell.png \
    usr/share/icons/hicolor/48x48/apps/fetchwell.png usr/share/man/man1/fetchwell.1.gz \
    usr/share/man/man1/fetchwell-cli.1.gz usr/share/man/man1/fetchwell-sim.1.gz \
    usr/lib/udev/rules.d/60-fetchwell-ftdi.rules usr/share/metainfo/com.quillfen.Fetchwell.metainfo.xml \
    usr/share/doc/fetchwell/copyright usr/share/doc/fetchwell/changelog.gz \
    usr/share/bash-completion/completions/fetchwell usr/share/bash-completion/completions/fetchwell-cli; do
    [ -s "$scratch/root/$file" ] || { echo "missing from the package: /$file"; fail=1; }
done
grep -q 'ATTRS{idVendor}=="0403".*TAG+="uaccess"' "$scratch/root/usr/lib/udev/rules.d/60-fetchwell-ftdi.rules" ||
    { echo "the udev rule does not grant FTDI bridges to the logged-in user"; fail=1; }
zgrep -q "Fetchwell $version" "$scratch/root/usr/share/man/man1/fetchwell-cli.1.gz" ||
    { echo "the man page does not carry the version"; fail=1; }
zcat "$scratch/root/usr/share/doc/fetchwell/changelog.gz" | head -1 | grep -q "^fetchwell ($version) " ||
    { echo "the changelog does not start with version $version"; fail=1; }
grep -q "release version=\"$version\"" "$scratch/root/usr/share/metainfo/com.quillfen.Fetchwell.metainfo.xml" ||
    { echo "the AppStream data lacks release $version"; fail=1; }

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libserialport0; do
    [[ "$depends" == *"$library"* ]] || { echo "Depends lacks $library: $depends"; fail=1; }
done

for program in fetchwell fetchwell-cli fetchwell-sim; do
    shown=$("$scratch/root/usr/bin/$program" --version)
    [ "$shown" = "$program $version" ] || { echo "$program --version says '$shown'"; fail=1; }
done

# Debian's hardening reached the programs: stack protector, fortified calls, full RELRO; and no symbol table.
[ "$hardened" = ON ] || echo "this build is made without Debian's hardening flags: they are not checked"
for program in fetchwell fetchwell-cli fetchwell-sim; do
    binary="$scratch/root/usr/bin/$program"
    ! readelf -SW "$binary" | grep -q '\.symtab' || { echo "$program is not stripped"; fail=1; }
    [ "$hardened" = ON ] || continue
    readelf -lW "$binary" | grep -q GNU_RELRO || { echo "$program lacks RELRO"; fail=1; }
    readelf -dW "$binary" | grep -q 'FLAGS.*BIND_NOW' || { echo "$program is not linked with -z now"; fail=1; }
    symbols=$(readelf --dyn-syms -W "$binary")
    grep -q __stack_chk_fail <<<"$symbols" || { echo "$program lacks the stack protector"; fail=1; }
    grep -q '__[a-z]*_chk' <<<"$symbols" || { echo "$program calls no fortified function"; fail=1; }
done

# Errors and warnings fail; pedantic and informational notes are shown.
if ! lintian_output=$(lintian --pedantic --display-info --fail-on error,warning "$deb" 2>&1); then
    echo "lintian finds errors or warnings in the package, or could not run"
    fail=1
fi
[ -z "$lintian_output" ] || echo "$lintian_output"
appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/com.quillfen.Fetchwell.metainfo.xml" ||
    { echo "appstreamcli rejects the AppStream data"; fail=1; }

[ $fail -eq 0 ] && echo "the package holds every file, depends on Debian's libraries, its programs run, stripped" \
    "and hardened as built, lintian finds no error or warning and its AppStream data is valid"
exit $fail
