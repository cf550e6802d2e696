#!/usr/bin/env bash
# exe_check.sh EXE IMAGE ARCH
# zemupgrade.exe is a GUI program for its processor (ARCH x86: PE32 for Intel
# 80386, the product; amd64: PE32+ for x86-64, the test build) that needs only
# system DLLs and carries resource ZEM_FIRMWARE/112 (English, United States)
# with exactly the image's bytes.
set -euo pipefail
exe=$1 image=$2 arch=$3
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

case $arch in
  x86) format="PE32 executable (GUI) Intel 80386" objdump=i686-w64-mingw32-objdump ;;
  amd64) format="PE32+ executable (GUI) x86-64" objdump=x86_64-w64-mingw32-objdump ;;
  *) echo "exe_check.sh: ARCH must be x86 or amd64, not '$arch'" >&2; exit 2 ;;
esac
kind=$(file -b "$exe")
check "$format ($kind)" '[[ "$kind" == "$format"* ]]'

dlls=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print toupper($3)}' | sort -u | tr '\n' ' ')
allowed=" COMCTL32.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL USER32.DLL WINMM.DLL WSOCK32.DLL ADVAPI32.DLL "
extra=""
for d in $dlls; do [[ "$allowed" == *" $d "* ]] || extra+="$d "; done
check "only system DLLs ($dlls)" '[ -z "$extra" ]'
check "Winsock 1.1 library linked" '[[ " $dlls" == *" WSOCK32.DLL "* ]]'

listing=$(wrestool -l "$exe")
check "resource ZEM_FIRMWARE/112 in English (United States)" \
  'grep -q -- "--type=.ZEM_FIRMWARE. --name=112 --language=1033" <<<"$listing"'
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
wrestool -x --raw --type=ZEM_FIRMWARE --name=112 "$exe" > "$tmp"
check "resource bytes equal $image" 'cmp -s "$tmp" "$image"'
exit $fail
