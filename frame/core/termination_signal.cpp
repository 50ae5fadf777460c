#include "frame/core/termination_signal.h"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "frame/base/mutex.h"
#include "frame/core/executor.h"

namespace quarnel::frame {
namespace {

// Posted by the signal handler; sem_post is one of the few calls a handler may make.
sem_t signalled;

struct Watches {
  Mutex mu;
  std::map<uint64_t, std::function<void()>> on_term ABSL_GUARDED_BY(mu);
  uint64_t next_id ABSL_GUARDED_BY(mu) = 1;
};

Watches& TheWatches() {
  // Leaked on purpose: the signal thread reads it until the process ends.
  static Watches* watches = new Watches;
  return *watches;
}

extern "C" void OnTerminationSignal(int) {
  int saved = errno;
  sem_post(&signalled);
  errno = saved;
}

// The signal thread: turns each SIGTERM into calls of the live watches, or into the
// default end when nobody watches.
void DeliverSignals() {
  Watches& w = TheWatches();
  for (;;) {
    while (sem_wait(&signalled) != 0) {
    }
    MutexLock lock(w.mu);
    if (w.on_term.empty()) EndByTerminationSignal();
    for (auto& [id, on_term] : w.on_term) on_term();
  }
}

void InstallHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    sem_init(&signalled, 0, 0);
    // Leaked on purpose: its one task waits for signals until the process ends.
    static Executor* signal_thread = new Executor("signals", 1);
    signal_thread->Submit(DeliverSignals);
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of other threads go on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
  });
}

}  // namespace

TerminationWatch::TerminationWatch(std::function<void()> on_term) {
  InstallHandlerOnce();
  Watches& w = TheWatches();
  MutexLock lock(w.mu);
  id_ = w.next_id++;
  w.on_term.emplace(id_, std::move(on_term));
}

TerminationWatch::~TerminationWatch() {
  Watches& w = TheWatches();
  MutexLock lock(w.mu);
  w.on_term.erase(id_);
}

void EndByTerminationSignal() {
  signal(SIGTERM, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTERM);
  // Not reached: the default action ends the process. Should it not, end with the status
  // a shell reports for SIGTERM.
  _exit(128 + SIGTERM);
}

}  // namespace quarnel::frame
