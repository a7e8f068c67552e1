#pragma once

// Which office conversions end early when their thread is asked to stop: those of a thread that
// holds a stop_request::OnInterruption (base/stop_request.h). There, requestInterruption() ends
// the office run with its process group, or takes the conversion out of the queue while it
// still waits for its turn, and the conversion raises UserError with
// OfficeConverter::CANCELLED_MESSAGE.
#include "base/stop_request.h"

namespace office_stop {
using stop_request::OnInterruption;
using stop_request::requested;
}  // namespace office_stop
