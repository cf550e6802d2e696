#!/usr/bin/env bash
# The release packages as a user gets them. scripts/package builds both; then
#  - the zip holds exactly zemupgrade.exe, README.txt, LICENSE.txt and SHA256SUMS,
#    the sums hold, the texts are plain text for Notepad, and the exe is the product
#    (image, system DLLs only, the version);
#  - the .deb carries exactly zemupgrade, zem-sim, their manual pages, the README,
#    the copyright file (Debian's machine-readable format, the licence of LICENSE)
#    and the changelog; lintian finds no error and no warning in it; it depends on
#    what dpkg-shlibdeps found, installs into a throwaway root with a dpkg database
#    of its own, runs from there (the installed manual pages render and describe
#    the options), and is purged again leaving nothing behind;
#  - both are the same byte for byte when packed again, every file dated by the
#    newest changelog entry.
# Everything is checked against the one version in CMakeLists.txt.
# Runs programs: call it inside tests/netns-run (scripts/test does).
set -euo pipefail
cd "$(dirname "$0")/../.."
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

scripts/package
version=$(sed -n 's/^project(zemupgrade VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
echo "== the packages of version $version"
zip=build/packages/zemupgrade-$version-win32.zip
arch=$(dpkg --print-architecture)
deb=build/packages/zemupgrade_${version}_$arch.deb
release=$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)
work=$(mktemp -d /tmp/zem-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== $zip"
check "the zip exists" '[ -f "$zip" ]'
top=zemupgrade-$version-win32
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
check "the zip holds exactly the exe, README.txt, LICENSE.txt and SHA256SUMS ($listed)" \
  '[ "$listed" = "$top/LICENSE.txt $top/README.txt $top/SHA256SUMS $top/zemupgrade.exe " ]'
unzip -q "$zip" -d "$work/zip"
summed=$(awk '{print $2}' "$work/zip/$top/SHA256SUMS" | sort | tr '\n' ' ')
check "SHA256SUMS names every other file ($summed)" '[ "$summed" = "LICENSE.txt README.txt zemupgrade.exe " ]'
check "the files match SHA256SUMS" '(cd "$work/zip/$top" && sha256sum --strict --quiet -c SHA256SUMS)'
# Notepad: every line ends CR LF, and README.txt says in a byte order mark that it is UTF-8.
for text in README.txt LICENSE.txt; do
  bare=$(grep -c $'[^\r]$\|^$' "$work/zip/$top/$text" || true)
  check "$text ends every line with CR LF ($bare lines without CR)" '[ "$bare" -eq 0 ] && [ "$(tail -c 2 "$work/zip/$top/$text" | od -An -tx1)" = " 0d 0a" ]'
done
check "README.txt begins with the UTF-8 byte order mark and is valid UTF-8" \
  '[ "$(head -c 3 "$work/zip/$top/README.txt" | od -An -tx1)" = " ef bb bf" ] && iconv -f UTF-8 -t UTF-8 "$work/zip/$top/README.txt" >/dev/null'
pictures=$(grep -c '!\[' "$work/zip/$top/README.txt" || true)
check "README.txt holds no Markdown picture ($pictures), README.md has some to leave out" \
  '[ "$pictures" -eq 0 ] && grep -q "^ *!\[.*\](docs/" README.md'
check "README.txt is the README without its pictures" \
  'sed "/^[[:space:]]*!\[[^]]*\]([^)]*)[[:space:]]*\$/d" README.md | cat -s | cmp -s - <(tail -c +4 "$work/zip/$top/README.txt" | tr -d "\r")'
check "LICENSE.txt is LICENSE" 'cmp -s LICENSE <(tr -d "\r" < "$work/zip/$top/LICENSE.txt")'
exe=$work/zip/$top/zemupgrade.exe
wrestool -x --raw --type=ZEM_FIRMWARE --name=112 build/win32/zemupgrade.exe > "$work/image.bin"
tests/windows/exe_check.sh "$exe" "$work/image.bin" x86 || fail=1
python3 tests/windows/manifest_check.py "$exe" x86 || fail=1
versions=$(wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 | tr -c '[:print:]' '\n' | grep -A2 -E '^(File|Product)Version$' | grep -E '^[0-9.]+$' | tr '\n' ' ')
check "FileVersion and ProductVersion of the exe are $version ($versions)" '[ "$versions" = "$version $version " ]'
# The PE header's TimeDateStamp: the release date (strip takes SOURCE_DATE_EPOCH), not the link's time.
pe=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
stamp=$(od -An -tu4 -j$((pe + 8)) -N4 "$exe" | tr -d ' ')
check "the exe's header carries the date of the newest changelog entry, not the time of its link ($stamp)" \
  '[ "$stamp" = "$release" ]'

echo "== $deb"
check "the .deb exists" '[ -f "$deb" ]'
fields=$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')
check "package zemupgrade, version $version, $arch ($fields)" \
  '[ "$fields" = "Package: zemupgrade Version: $version Architecture: $arch " ]'
depends=$(dpkg-deb -f "$deb" Depends)
check "dpkg-shlibdeps found the C, C++ and OpenSSL libraries ($depends)" \
  '[[ "$depends" == *"libc6 ("* && "$depends" == *"libstdc++6 ("* && "$depends" == *"libssl3 ("* ]]'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
check "the .deb carries exactly the two programs, their manual pages, the README, copyright and changelog ($files)" \
  '[ "$files" = "./usr/bin/zem-sim ./usr/bin/zemupgrade ./usr/share/doc/zemupgrade/README.md ./usr/share/doc/zemupgrade/changelog.gz ./usr/share/doc/zemupgrade/copyright ./usr/share/man/man1/zem-sim.1.gz ./usr/share/man/man1/zemupgrade.1.gz " ]'
maintainer=$(dpkg-deb -f "$deb" Maintainer)
check "the maintainer's address is on a domain reserved for examples ($maintainer)" \
  'grep -qE "@example\.(org|com|net)>\$" <<<"$maintainer"'
echo "== lintian $deb"
set +e
lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1
linted=$?
set -e
sed -i '/running with root privileges is not recommended/d' "$work/lintian.txt"
if [ -s "$work/lintian.txt" ]; then sed 's/^/   /' "$work/lintian.txt"; else echo "   (no tags)"; fi
check "lintian finds no error and no warning (status $linted)" '[ $linted -eq 0 ]'

# A root of its own with a dpkg database of its own. The packages the .deb depends on
# are entered with this machine's records of them, so that dpkg checks the Depends
# line against what is really installed; their files stay outside this root.
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/available" "$admin/status"
for p in $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends"); do
  # libc6:amd64 where the package comes in one copy per architecture, else its plain name.
  name=$(dpkg-query -W -f='${binary:Package}' "$p:$arch" 2>/dev/null || dpkg-query -W -f='${binary:Package}' "$p" 2>/dev/null) ||
    { echo "FAIL $p, which the .deb depends on, is not installed here"; fail=1; continue; }
  { dpkg-query -s "$name"; echo; } >> "$admin/status"
  touch "$admin/info/$name.list"  # none of its files are in this root
done
check "dpkg installs it into the throwaway root" 'dpkg --root="$root" -i "$deb" >"$work/dpkg.log" 2>&1'
state=$(dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' zemupgrade)
check "the throwaway database has it installed ($state)" '[ "$state" = "install ok installed $version" ]'
doc=$root/usr/share/doc/zemupgrade
check "the installed README is the README" 'cmp -s README.md "$doc/README.md"'
# gzip -n as dpkg wants it: no file name (flag 0x08) and no time in the header.
for gz in "$doc/changelog.gz" "$root"/usr/share/man/man1/*.gz; do
  header=$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' ')
  check "${gz#$root} holds no name and no time (flags and time $header)" '[ "$header" = 0000000000 ]'
done
check "the installed changelog is packaging/changelog" 'gzip -dc "$doc/changelog.gz" | cmp -s packaging/changelog -'
newest=$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)
check "the newest changelog entry is version $version ($newest)" '[ "$newest" = "$version" ]'
# Debian's own reader of the format (python3-debian), strictly: the licence of LICENSE
# for every file, and the note on images embedded with ZEM_FIRMWARE_IMAGE.
check "the copyright file is Debian's machine-readable format, Expat for every file as LICENSE has it" \
  '/usr/bin/python3 tests/package/copyright_check.py "$doc/copyright" LICENSE'
check "the installed manual pages render and describe the options of --help" \
  'tests/package/man_check.sh "$root/usr/share/man/man1/zemupgrade.1.gz=$root/usr/bin/zemupgrade" "$root/usr/share/man/man1/zem-sim.1.gz=$root/usr/bin/zem-sim" >"$work/man.txt" 2>&1'
sed 's/^/   /' "$work/man.txt"
check "zem-sim --help runs from the throwaway root" \
  '"$root/usr/bin/zem-sim" --help >"$work/help.txt" 2>&1 && grep -q "^Usage: zem-sim" "$work/help.txt"'
# With no operator input every question is answered Cancel: the notice, then status 2.
set +e
"$root/usr/bin/zemupgrade" </dev/null >"$work/run.txt" 2>&1
ran=$?
set -e
check "zemupgrade starts from the throwaway root and ends on Cancel (status $ran)" \
  '[ $ran -eq 2 ] && grep -q "Firmware Upgrade" "$work/run.txt"'
check "dpkg purges it from the throwaway root" 'dpkg --root="$root" --purge zemupgrade >>"$work/dpkg.log" 2>&1'
check "the throwaway database no longer knows it" \
  '! dpkg-query --admindir="$admin" -W zemupgrade >/dev/null 2>&1'
left=$(find "$root" -mindepth 1 -not -path "$root/var" -not -path "$root/var/*" | tr '\n' ' ')
check "nothing is left outside the database (${left:-nothing})" '[ -z "$left" ]'
# Packed again from the same builds: the same bytes, every file dated by the changelog.
if ! { cpack --config build/win32/CPackConfig.cmake -B "$work/again" &&
        cpack --config build/native/CPackConfig.cmake -B "$work/again"; } >"$work/cpack.log" 2>&1; then
  echo "FAIL cpack packs both again"
  cat "$work/cpack.log"
  fail=1
fi
for package in "$zip" "$deb"; do
  check "$(basename "$package") is the same when packed again" 'cmp -s "$package" "$work/again/$(basename "$package")"'
done
dates=$(TZ=UTC dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk '{print $4 "T" $5}' | sort -u | tr '\n' ' ')
check "every file of the .deb has the date of the newest changelog entry ($dates)" \
  '[ "$dates" = "$(date -u -d "@$release" +%Y-%m-%dT%H:%M:%S) " ]'
# The zip keeps local time, as cpack and unzip both take it from TZ.
dates=$(unzip -Z -T "$zip" | awk '$1 ~ /^[-d]/ {print $7}' | sort -u | tr '\n' ' ')
check "every file of the zip has the date of the newest changelog entry ($dates)" \
  '[ "$dates" = "$(date -d "@$release" +%Y%m%d.%H%M%S) " ]'

if [ $fail -ne 0 ]; then
  echo "---- dpkg"
  cat "$work/dpkg.log"
fi
exit $fail
