#pragma once

#include <chrono>

namespace Vt::Kelvane {

// Every sleep and time-out of the camera API in one place. The defaults are the system's own
// values; tests shorten them through SetTimingPolicy before they create the objects that wait.
struct STimingPolicy
{
    using Ms = std::chrono::milliseconds;

    // Threads
    Ms threadJoin{5000};            // one thread: daemons, image core, a camera's receive thread
    Ms deviceThreadsJoin{10000};    // a camera's three device threads together, at close
    Ms deviceThreadsStarted{10000}; // the three device threads report that they run
    Ms coreThreadStarted{5000};     // the image core's processing thread reports that it runs
    Ms coreStartPause{100};         // the processing thread's pause before it reports
    Ms coreImagePushedWait{10};     // the processing thread's wait for a late frame
    Ms idleShortPeriod{100};        // sleep of the 100-ms idle thread per turn
    Ms idleLongPeriod{1000};        // sleep of the 1000-ms idle thread per turn

    // Discovery
    Ms scanPause{1000}; // after a scan has enumerated the devices

    // Streaming
    Ms restartGap{2000};         // least time from a stop (or construction) to the next start
    Ms receiveThreadReady{2000}; // each wait of StartStream for the receive thread, and for it
                                 // to end after it failed to start
    Ms startSettle{30};          // pause at the end of StartStream
    Ms receiveRunStart{2000};    // the receive thread's wait for the run signal at its start
    Ms receiveRunPoll{1000};     // the receive thread's wait for the run signal per transfer
    Ms transferWait{1000};       // wait for one queued bulk transfer
    Ms transferAbortWait{2000};  // wait for a bulk transfer after it was aborted
    Ms receiveStopped{10000};    // StopStream's wait for the receive thread to stop
    Ms stopLockPoll{10};         // the receive thread's poll of the stream lock when it stops
    Ms closePause{100};          // Close's pause before it forgets the endpoints

    // Control transfers
    Ms controlLockWait{10000};     // wait for a camera's control-transfer lock
    Ms controlTransfer{200};       // a vendor request
    Ms controlTransferSlow{500};   // the vendor requests that take 500 ms
    Ms controlTransferLong{10000}; // register-block and EEPROM reads
    Ms resetPause{1000};           // after a camera reset request (the camera restarts)

    // Camera models
    Ms fpgaResetPause{250};     // around the reset after an FPGA configuration
    Ms fpgaConfigurePause{500}; // around the FPGA configuration transfer
    Ms windowSettle{100};       // around a sensor window change

    // Processing requests
    Ms whiteBalancePoll{100};   // DoWhiteBalance polls this often ...
    int whiteBalancePolls = 20; // ... this many times
    Ms whiteImagePoll{100};     // CaptureWhiteImage polls this often ...
    Ms whiteImageLimit{10000};  // ... until more than this has passed
};

// The policy in force; a copy, so callers never race with SetTimingPolicy.
STimingPolicy GetTimingPolicy();
void SetTimingPolicy(const STimingPolicy& policy);

} // namespace Vt::Kelvane
