#pragma once
// The shared widgets' package entry: pages include this for the metric card. The flow layout
// and the other widgets are included from their own headers.
#include "ui/widgets/look/metric_card.h"
