#pragma once

// Which office conversions end early when their thread is asked to stop.
//
//   void MyWorker::run() {
//       const office_stop::OnInterruption stoppable;   // this thread's conversions may be ended
//       service.convert_office_to_pdf(...);             // ends with "转换已取消" on requestInterruption()
//   }
//
// With a guard alive on a thread, QThread::requestInterruption() on that thread ends its office
// conversion: the office run is killed with its process group, or the conversion leaves the
// queue if it is still waiting for its turn, and the conversion raises UserError with
// OfficeConverter::CANCELLED_MESSAGE. A thread without a guard (contract generation) converts to
// the end whatever it is asked.
namespace office_stop {

class OnInterruption {
public:
    OnInterruption();
    ~OnInterruption();
    OnInterruption(const OnInterruption&) = delete;
    OnInterruption& operator=(const OnInterruption&) = delete;

private:
    bool before_;
};

// True when the calling thread has a guard and was asked to stop.
bool requested();

}  // namespace office_stop
