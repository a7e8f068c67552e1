#pragma once
#include "low/text.h"
#include <low/text.h>
#include <QString>
#include <qpdf/QPDF.hh>
