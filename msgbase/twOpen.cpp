// twOpen: makes, opens, closes and frees the message base object named by a
// base identifier.
#include "twOpen.h"

#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

// Builds the message base object that an identifier's first character selects and puts it in the
// caller's pointer. Both open calls run through OpenWith, which creates the object, splits the
// identifier again for the path and then opens it. Each creation first sets OpenError to
// errOpenNoBase and success does not clear it, so callers go by the returned bool and read the
// code only after a failure.
int32_t OpenError = 0;

namespace {

TMessageBasePtr MakeBase(int kind) {
  switch (kind) {
    case kBaseKindJam:
      return std::make_unique<TJamBase>();
    case kBaseKindMsg:
      return std::make_unique<TFidoBase>();
    case kBaseKindSquish:
      return std::make_unique<TSquishBase>();
    default:
      return nullptr;
  }
}

}  // namespace

void SplitBaseId(const TStr255& id, int& kind, TStr255& path, int maxLength) {
  path = TStr255();
  if (id.Empty()) {
    kind = kBaseKindNone;
    return;
  }
  switch (id[0]) {
    case 'J':
    case 'j':
      kind = kBaseKindJam;
      break;
    case 'F':
    case 'f':
    case 'M':
    case 'm':
    case '*':
      kind = kBaseKindMsg;
      break;
    case 'S':
    case 's':
      kind = kBaseKindSquish;
      break;
    default:
      kind = kBaseKindNone;
      path = id;
      return;
  }
  // "S/echo/a" gives kind 2 and "/echo/a"; "x/echo" took the default case above and kept its first
  // letter.
  path = id.Sub(1);
  path.SetLength(maxLength);
}

bool CreateBase(TMessageBasePtr& base, const TStr255& id) {
  base.reset();
  OpenError = errOpenNoBase;
  if (id.Empty()) return false;
  int kind = kBaseKindNone;
  TStr255 path;
  SplitBaseId(id, kind, path);
  base = MakeBase(kind);
  return base != nullptr;
}

namespace {

bool OpenWith(TMessageBasePtr& base, const TStr255& id, bool toCount) {
  if (!CreateBase(base, id)) return false;
  int kind = kBaseKindNone;
  TStr255 path;
  SplitBaseId(id, kind, path);
  if (toCount ? base->OpenToCount(path) : base->Open(path)) return true;
  // The code must be copied before FreeBase destroys the object that holds it.
  OpenError = base->GetError();
  FreeBase(base);
  return false;
}

}  // namespace

bool OpenBase(TMessageBasePtr& base, const TStr255& id) { return OpenWith(base, id, false); }

bool OpenBaseToCount(TMessageBasePtr& base, const TStr255& id) { return OpenWith(base, id, true); }

bool CloseBase(TMessageBasePtr& base) {
  if (!base) return false;
  base->Close();
  FreeBase(base);
  return true;
}

bool FreeBase(TMessageBasePtr& base) {
  if (!base) return false;
  base.reset();
  return true;
}
