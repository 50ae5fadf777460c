/*
 * Puts the process-wide log facility into known states for tests by writing its internal settings
 * directly. Sink sets are swapped whole through ExchangeSinkSet, and redirecting the console
 * changes the shared stream objects, not the installed set.
 */
#include "frame/log/test_hooks.h"

#include "frame/log/console_sink.h"
#include "frame/log/facility.h"
#include "frame/log/time_layout.h"

namespace quarnel::frame::log::test_hooks {

void ResetFacility() {
  ForgetSetUp();
  internal::SetThreshold(Level::kDebug);
  internal::SetStatSwitch(true);
  internal::SetTimeLayout("");
  internal::SetContentLimit(0);
  internal::SetEncoding(Encoding::kJson);
  internal::SetColour(internal::ColourAtStart());
  // Sets installed later start their gates from this time, so a test's clock must be in place
  // before the reset.
  internal::SetGateStart(SteadyNow());
  internal::ExchangeSinkSet(nullptr);
  ForgetLocalZone();
}

void RedirectConsole(int out_fd, int err_fd) {
  StandardOutput().Redirect(out_fd);
  StandardError().Redirect(err_fd);
}

void SetColour(bool on) { internal::SetColour(on); }

void InstallSinks(SinkOutputs outputs, Duration cooldown) {
  internal::ExchangeSinkSet(
      std::make_shared<SinkSet>(std::move(outputs), cooldown, internal::GateStart()));
}

void ForgetSetUp() { internal::g_set_up.store(false); }

}  // namespace quarnel::frame::log::test_hooks
