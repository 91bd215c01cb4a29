// zebcharset: the sender and subject of a message as text. FidoNet messages
// carry no encoding of their own beyond a kludge line naming their charset
// ("CHRS: CP866 2", older ones "CODEPAGE: 866"); without one they are in
// the charset zeb.ctl's DefaultCharset names, CP437 by default. The bytes
// go through the system's converter (iconv) into UTF-8; nothing the
// converter cannot take, and no control character, reaches the screen.
#pragma once

#include <string>
#include <string_view>

// The charset of messages that name none, when zeb.ctl names none either.
inline constexpr char kDefaultCharset[] = "CP437";

// The converter's name for a charset as a CHRS kludge or zeb.ctl names it:
// an identifier with or without its level ("CP866 2", "LATIN-1", "IBMPC",
// "ISO-8859-5", "UTF-8 4"), in any case. Empty when it names no charset
// the system can convert.
std::string CharsetConverterName(std::string_view name);

// The same for the value of a CODEPAGE kludge: a code page number ("866"),
// or a name as above.
std::string CodepageConverterName(std::string_view value);

// The converter name a message's text is decoded by: its CHRS kludge's
// charset, else its CODEPAGE kludge's, else defaultCharset's (a zeb.ctl
// name, empty for the default), else CP437. Unknown names are passed over.
std::string MessageCharset(std::string_view chrs, std::string_view codepage, std::string_view defaultCharset);

// bytes, written in the charset of converterName (as the functions above
// give it), as UTF-8: a byte sequence the charset does not define becomes
// U+FFFD, and control characters (C0, DEL, C1; so no escape sequence
// survives) are dropped. A converter the system cannot open decodes as
// CP437.
std::string DecodeToUtf8(std::string_view bytes, const std::string& converterName);
