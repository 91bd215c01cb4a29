// zebscreen: the screen in use and the core's error box.
#include "core/zebscreen.h"

#include <cstdio>

#include "core/zebstate.h"
#include "core/zebtext.h"

void SetScreen(TScreen* s) { Core().Screen.store(s); }
TScreen* GetScreen() { return Core().Screen.load(); }

void ShowErrorBox(const std::string& text) {
  if (TScreen* s = GetScreen()) {
    s->ErrorBox(text);
  } else {
    std::fprintf(stderr, "%s\n", PrintableText(text, true).c_str());
  }
}
