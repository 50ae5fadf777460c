// Test-only hooks into the process-wide log facility (library quarnel_log_testing, which no
// program links).
//
// The facility acts once per process; a test that needs a fresh one calls ResetFacility(),
// and one that needs the process to end (the fatal stop) runs in a death test.
#pragma once

#include "frame/core/clock.h"
#include "frame/log/sink.h"

namespace quarnel::frame::log::test_hooks {

// Returns the facility to its state at process start: threshold debug, stat switch on, JSON,
// default time layout, no content limit, colour as decided at start, no sink set, set-up not
// yet done. The stack gate's first cooldown starts now by the current clock.
void ResetFacility();

// Points the console streams at other descriptors (temporary files in tests). Console sink
// sets and the fallback writer use them from the next line on.
void RedirectConsole(int out_fd, int err_fd);

// Overrides the colour decision of process start.
void SetColour(bool on);

// Installs a sink set made of `outputs` with the stack gate's `cooldown`, as the file and
// volume modes do with their log files.
void InstallSinks(SinkOutputs outputs, Duration cooldown);

// Lets the next SetUp act again (part of ResetFacility).
void ForgetSetUp();

}  // namespace quarnel::frame::log::test_hooks
