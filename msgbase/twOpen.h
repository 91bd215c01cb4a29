// twOpen: the front door of the message base library. A base identifier is
// one letter naming the format followed by the path handed to that format's
// Open: "S"/"s" Squish, "J"/"j" JAM, "F"/"f"/"M"/"m"/"*" a *.MSG directory
// (the letters of the format table, BaseFormats).
// The caller owns an object from OpenBase (or CreateBase) until CloseBase or
// FreeBase. No locks; OpenError belongs to the one thread that opens bases.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "twGex.h"

using TMessageBasePtr = std::unique_ptr<TMessageBase>;

// Format kinds of SplitBaseId.
enum : int {
  kBaseKindJam = 0,
  kBaseKindMsg = 1,
  kBaseKindSquish = 2,
  kBaseKindNone = 3,
};

// What the library knows of one format, in one place: how a base
// identifier, zeb.ctl and zebscan's JSON name it, which files hold it and
// which of them a watch follows, and how its object is made. File names are
// extensions without their dot, after the base's stem ("<stem>.sqd"), or
// for a folder format names inside the folder.
struct TBaseFormat {
  int Kind;  // SplitBaseId's kind
  // The letters a base identifier of this format begins with; the first is
  // the one an identifier is written with.
  std::string_view Letters;
  // The Type word zeb.ctl writes; reading takes it in any case.
  std::string_view ConfigWord;
  // The "type" zebscan's JSON gives the format's areas.
  std::string_view JsonName;
  // True: the path names a folder of message files. False: it is a stem the
  // format adds its extensions to.
  bool Folder;
  // The files that hold a base: a stem none of them exists for names a base
  // not made yet. Empty for a folder format (the folder itself holds it).
  std::span<const std::string_view> BaseFiles;
  // The files a count reads whose change the watch follows, in the order a
  // stamp takes them; a folder format's folder comes before them.
  std::span<const std::string_view> WatchFiles;
  // A last-read file with one 4-byte mark per user slot, which readers may
  // keep in place of the format's own ("sql" for JAM), followed as well when
  // the user's marks are there; empty where the format has none besides.
  std::string_view SlotLastRead;
  // Folder formats: the ending of the message files in the folder, in any
  // case (".msg"); their change matters too.
  std::string_view MessageFileEnding;
  // A new unopened object of the format.
  TMessageBasePtr (*Make)();
};

// Every format, in the order Squish, JAM, *.MSG (zeb.ctl's default first).
std::span<const TBaseFormat> BaseFormats();
// The format a base identifier beginning with letter names; null for none.
const TBaseFormat* FormatByLetter(char letter);
// The format of one SplitBaseId kind; null for kBaseKindNone or another.
const TBaseFormat* FormatByKind(int kind);
// The format whose zeb.ctl Type word is word, ASCII letters in any case;
// null for none.
const TBaseFormat* FormatByConfigWord(std::string_view word);
// The format zebscan's JSON calls name, exactly as it writes it; null for
// none.
const TBaseFormat* FormatByJsonName(std::string_view name);

// The error code of the last CreateBase or OpenBase: errOpenNoBase (256)
// when no object could be made, else the base's GetError() after a failed
// Open.
extern int32_t OpenError;

// kind by the first character. For kinds 0 to 2 path is the identifier
// without its letter, cut to maxLength bytes; for a non-empty identifier of
// kind 3 it is the whole identifier. An empty identifier gives kind 3 and an
// empty path.
void SplitBaseId(const TStr255& id, int& kind, TStr255& path, int maxLength = TStr255::kMaxLength);

// Sets base to none and OpenError to 256, then makes a new unopened object
// of the identifier's format. False (and no object) for an empty identifier
// or a letter that names no format.
bool CreateBase(TMessageBasePtr& base, const TStr255& id);

// CreateBase, then the object's Open(path). True: base holds the open
// object. False: base is none; OpenError tells why.
bool OpenBase(TMessageBasePtr& base, const TStr255& id);

// As OpenBase, through the object's OpenToCount: a base opened to count
// its new messages, with no more files open than that needs.
bool OpenBaseToCount(TMessageBasePtr& base, const TStr255& id);

// Close() and free; false when base was none.
bool CloseBase(TMessageBasePtr& base);

// Destroys the object (its destructor closes what is still open); base
// becomes none. True when there was an object.
bool FreeBase(TMessageBasePtr& base);
