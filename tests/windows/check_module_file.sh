#!/usr/bin/env bash
# zelmail.dll as a user's tools show it: the four exports by name, imports
# from the system's own DLLs only, and the version block's strings.
#   check_module_file.sh DLL OBJDUMP WINDRES
set -u
dll=$1 objdump=$2 windres=$3
fail=0
problem() { echo "FAIL: $*"; fail=1; }

headers=$("$objdump" -p "$dll") || { echo "objdump cannot read $dll"; exit 1; }

exports=$(printf '%s\n' "$headers" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
[ "$exports" = "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ] ||
  problem "exports are '$exports'"

system_dlls=" advapi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll "
imports=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$imports" ] || problem "no imports found"
for name in $imports; do
  case $system_dlls in *" $name "*) ;; *) problem "imports $name, which is not a system DLL" ;; esac
done

resources=$("$windres" -i "$dll" -O rc 2>&1) || problem "windres cannot read the resources"
for value in '"FileDescription", "ZEL E-Mail Parsing Module"' '"InternalName", "zelmail"' \
             '"OriginalFilename", "zelmail.dll"' '"ProductName", "zelmail"'; do
  printf '%s\n' "$resources" | grep -qF "VALUE $value" || problem "version block lacks $value"
done
printf '%s\n' "$resources" | grep -qx '101 "REGISTRY"' || problem "no REGISTRY resource 101"
printf '%s\n' "$resources" | grep -qx '1 "SIGN"' || problem "no SIGN resource"
printf '%s\n' "$resources" | grep -qF '100, "zelmail"' || problem "string table lacks zelmail"

[ $fail -eq 0 ] && echo "exports, imports and resources as expected ($(echo $imports))"
exit $fail
