#!/bin/sh
# Generates the locales that give Wine programs the ANSI code pages 932 and
# 1251, into a private folder for LOCPATH. localedef warns that Shift JIS is
# not ASCII compatible; the locale is made all the same.
#   make_locales.sh FOLDER
set -u
mkdir -p "$1"
localedef -i ja_JP -f SHIFT_JIS "$1/ja_JP.SJIS" >/dev/null 2>&1
localedef -i ru_RU -f CP1251 "$1/ru_RU.CP1251" >/dev/null 2>&1
for l in ja_JP.SJIS ru_RU.CP1251; do
  [ -d "$1/$l" ] || { echo "localedef could not make $l (is the locales package installed?)"; exit 1; }
done
echo "locales ready in $1"
