// zebstate: the process's state and area list.
#include "core/zebstate.h"

TCoreState& Core() {
  static TCoreState core;
  return core;
}

TAreaList& Areas = Core().Areas;
std::mutex& AreaListMutex = Core().AreaListMutex;
