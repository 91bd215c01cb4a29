// twOpen: the front door of the message base library. A base identifier is
// one letter naming the format followed by the path handed to that format's
// Open: "S"/"s" Squish, "J"/"j" JAM, "F"/"f"/"M"/"m"/"*" a *.MSG directory.
// The caller owns an object from OpenBase (or CreateBase) until CloseBase or
// FreeBase. No locks; OpenError belongs to the one thread that opens bases.
#pragma once

#include <cstdint>
#include <memory>

#include "twGex.h"

using TMessageBasePtr = std::unique_ptr<TMessageBase>;

// Format kinds of SplitBaseId.
enum : int {
  kBaseKindJam = 0,
  kBaseKindMsg = 1,
  kBaseKindSquish = 2,
  kBaseKindNone = 3,
};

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
