#pragma once
// A room may include a room written before it on its floor.
#include "pair/early/early.h"
