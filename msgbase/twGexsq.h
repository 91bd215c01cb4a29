// twGexsq: under construction.
#pragma once
#include "twGex.h"
