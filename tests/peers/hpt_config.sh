# Shell helper for the scripts that run hpt as a tosser: sourced, not run.
#
#   hpt_config FOLDER ECHOAREA-LINE...
# makes the tosser's folders under FOLDER and writes FOLDER/fido.cfg: the
# node 2:5020/100 with its uplink 2:5020/200, netmail, bad and dupe areas
# in FOLDER/bases, then each line given (EchoArea lines, as a rule).
hpt_config() {
  _d=$1
  shift
  mkdir -p "$_d/in" "$_d/pin" "$_d/lin" "$_d/tmp" "$_d/out" "$_d/tmpout" "$_d/log" "$_d/bases"
  cat >"$_d/fido.cfg" <<CFG
MsgBaseDir $_d/bases
Address 2:5020/100
Sysop Test Sysop
Inbound $_d/in
ProtInbound $_d/pin
LocalInbound $_d/lin
TempInbound $_d/tmp
Outbound $_d/out
TempOutbound $_d/tmpout
LogFileDir $_d/log
DupeHistoryDir $_d/log
LogLevels 0-9
Link Uplink
Aka 2:5020/200
OurAka 2:5020/100
NetmailArea NETMAIL $_d/bases/netmail -b Squish
BadArea BAD $_d/bases/bad -b Squish
DupeArea DUPES $_d/bases/dupes -b Squish
CFG
  for _line in "$@"; do
    printf '%s\n' "$_line" >>"$_d/fido.cfg"
  done
}
