// zebstate: the process's state and area list.
#include "core/zebstate.h"

TAreaList Areas;
std::mutex AreaListMutex;

TCoreState& Core() {
  static TCoreState core;
  return core;
}
