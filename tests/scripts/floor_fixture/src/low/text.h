#pragma once
// Points up through angle brackets: the check must name it.
#include <high/service.h>
