#!/bin/sh
# Mail to the user in many charsets, tossed by the real tosser hpt into a
# Squish, a JAM and a *.MSG area: zebscan --json must list each message's
# sender and subject in UTF-8 as its CHRS kludge (or, without a usable one,
# DefaultCharset, else CP437) says, with control bytes dropped and bytes
# invalid in the charset as U+FFFD.
# Usage: charset_hpt.sh ZEBSCAN HUSKY_FOLDER
# Exits 77 (skipped) when hpt or txt2pkt is not there.
set -u
zebscan=${1:?usage: charset_hpt.sh ZEBSCAN HUSKY_FOLDER}
husky=${2:-}
if [ -z "$husky" ] || [ ! -x "$husky/bin/hpt" ] || [ ! -x "$husky/bin/txt2pkt" ]; then
  echo "SKIP: hpt is not there"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-charset.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/hpt.log" ] && sed 's/^/hpt: /' "$work/hpt.log"
  exit 1
}

. "$(dirname "$0")/hpt_config.sh"
d="$work/fido"
hpt_config "$d" "EchoArea CS.SQUISH $d/bases/squish -b Squish 2:5020/200" \
  "EchoArea CS.JAM $d/bases/jam -b Jam 2:5020/200" "EchoArea CS.MSG $d/bases/msg -b Msg 2:5020/200"

# kludge (empty: none) | sender bytes | subject bytes, as printf formats
cases='CP866 2|\210\242\240\255 \217\245\342\340\256\242|\217\340\250\242\245\342, \214\256\341\252\242\240!
LATIN-1 2|J\366rg M\374ller|Gr\374\337e aus K\366ln
KOI8-R 2|\351\327\301\316|\360\322\311\327\305\324
CP1251 2|\310\342\340\355|\317\360\350\342\345\362
IBMPC 2|J\224rg|Gr\201\341e
UTF-8 4|J\303\266rg|\320\237\321\200\320\270\320\262\320\265\321\202 \342\202\254
UTF-8 4|Bad \377 byte|Cut \303
LATIN-1 2|Eve|Red\033[31m alert\233m
XYZZY 2|J\224rg|Gr\201\341e
|J\224rg|Gr\201\341e'
n=0
printf '%s\n' "$cases" | while IFS='|' read -r kludge from subject; do
  n=$((n + 1))
  if [ -n "$kludge" ]; then printf '\001CHRS: %s\nHello\n' "$kludge"; else printf 'Hello\n'; fi >"$work/body$n.txt"
  for area in CS.SQUISH CS.JAM CS.MSG; do
    "$husky/bin/txt2pkt" -q -c "$d/fido.cfg" -xf 2:5020/200 -xt 2:5020/100 -af 2:5020/200 -at 2:5020/100 \
      -nf "$(printf "$from")" -nt "Joe Point" -e "$area" -s "$(printf "$subject")" -d "$d/in" "$work/body$n.txt" ||
      exit 1
  done
  # One packet per message keeps them in this order.
  "$husky/bin/hpt" -q -c "$d/fido.cfg" toss >>"$work/hpt.log" 2>&1 || exit 1
done || fail "txt2pkt or hpt failed"
[ -z "$(ls "$d/in")" ] || fail "hpt left packets in the inbound"

# What the list must be: the latest ten, in order; the last two depend on
# DefaultCharset.
expected() {
  printf '[{"number":1,"from":"Иван Петров","subject":"Привет, Москва!"},'
  printf '{"number":2,"from":"Jörg Müller","subject":"Grüße aus Köln"},'
  printf '{"number":3,"from":"Иван","subject":"Привет"},'
  printf '{"number":4,"from":"Иван","subject":"Привет"},'
  printf '{"number":5,"from":"Jörg","subject":"Grüße"},'
  printf '{"number":6,"from":"Jörg","subject":"Привет €"},'
  printf '{"number":7,"from":"Bad \357\277\275 byte","subject":"Cut \357\277\275"},'
  printf '{"number":8,"from":"Eve","subject":"Red[31m alertm"},'
  printf '{"number":9,"from":"%s","subject":"%s"},' "$1" "$2"
  printf '{"number":10,"from":"%s","subject":"%s"}]' "$1" "$2"
}

for default in "" CP866; do
  {
    printf 'UserName Joe Point\n'
    [ -z "$default" ] || printf 'DefaultCharset %s\n' "$default"
    printf 'Area CS.SQUISH\nPath %s\nType Squish\n' "$d/bases/squish.sqd"
    printf 'Area CS.JAM\nPath %s\nType JAM\n' "$d/bases/jam.jhr"
    printf 'Area CS.MSG\nPath %s/\nType MSG\n' "$d/bases/msg"
  } >"$work/zeb.ctl"
  out=$("$zebscan" --json --config "$work/zeb.ctl") || fail "zebscan failed: $out"
  if [ -z "$default" ]; then want=$(expected "Jörg" "Grüße"); else want=$(expected "JФrg" "GrБсe"); fi
  # Each of the three areas, one object after the other.
  for area in CS.SQUISH CS.JAM CS.MSG; do
    object=$(printf '%s' "$out" | sed 's/},{"echotag"/}\n{"echotag"/g' | grep -F "\"echotag\":\"$area\"")
    case "$object" in
      *"\"count\":10,\"personal\":10,\"messages_to_you\":$want}"*) ;;
      *) fail "$area with DefaultCharset \"$default\": expected $want in $object" ;;
    esac
  done
  echo "DefaultCharset \"$default\": all ten messages read as written in Squish, JAM and *.MSG"
done
echo "PASS"
