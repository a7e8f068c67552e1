#pragma once
// Points at a room written after its own on their floor: the check must name it.
#include "pair/late/late.h"
