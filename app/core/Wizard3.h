// Wizard3: the two string routines of the configuration reader. Pure
// functions on str255 values; safe on any thread.
#pragma once

#include "twCommon.h"

// Removes space characters (code 32 only; tabs stay) from the front of s,
// then from its end, in place.
void TrimSpaces(TStr255& s);

// Everything of s after its first n space characters (the n spaces
// themselves are not copied; every later byte is, spaces included). With
// n = 1: all after the first space. Empty when s has fewer than n spaces; s
// itself when n is 0 or less.
TStr255 CopyAfterWords(const TStr255& s, int n);
