// The readiness probe set behind the development server's health route: named probes, each
// ready or not. The set is ready when every probe in it is ready; an empty set is ready.
//
// The RPC server's probe joins the set, ready, as the server begins serving, and turns not
// ready when serving ends: a drain begins with it, so the health route answers 503 from the
// moment the process starts to stop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frame/base/mutex.h"
#include "frame/core/probe.h"

namespace quarnel::frame::endpoints {

// Thread-safe.
class ProbeSet {
 public:
  void Add(std::shared_ptr<const Probe> probe);
  // True when every probe added so far is ready.
  bool Ready() const;
  // The names of the probes added so far, in order (diagnostics and tests).
  std::vector<std::string> Names() const;

 private:
  mutable Mutex mu_;
  std::vector<std::shared_ptr<const Probe>> probes_ ABSL_GUARDED_BY(mu_);
};

}  // namespace quarnel::frame::endpoints
