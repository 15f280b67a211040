#include "platform/stop_signals.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace sorvane {

struct StopSignals::State {
  std::function<void(int)> first;
  std::function<void(int)> again;
  std::mutex mutex;
  std::condition_variable finishedChanged;
  bool received = false;
  bool finished = false;

  void Received(int signal) {
    bool earlier = false;
    {
      std::lock_guard lock(mutex);
      earlier = std::exchange(received, true);
    }
    (earlier ? again : first)(signal);
  }
#ifdef _WIN32
  void WaitFinished() {
    std::unique_lock lock(mutex);
    finishedChanged.wait(lock, [&] { return finished; });
  }
#else
  sigset_t signals{};
  sigset_t previous{};
  std::thread waiter;
  bool stopping = false;
#endif
};

#ifdef _WIN32
namespace {

StopSignals::State* current = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  StopSignals::State* state = current;
  if (state == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT: state->Received(SIGINT); return TRUE;
    case CTRL_BREAK_EVENT: state->Received(21); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: the run gets until then to
      // write out what it has.
      state->Received(1);
      state->WaitFinished();
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> first, std::function<void(int)> again)
    : state_(std::make_unique<State>()) {
  state_->first = std::move(first);
  state_->again = std::move(again);
  current = state_.get();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  current = nullptr;
}

#else

StopSignals::StopSignals(std::function<void(int)> first, std::function<void(int)> again)
    : state_(std::make_unique<State>()) {
  state_->first = std::move(first);
  state_->again = std::move(again);
  sigemptyset(&state_->signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the process was started ignoring stays ignored (nohup's
    // SIGHUP, a shell's SIGINT for a job in the background).
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&state_->signals, signal);
  }
  // SIGUSR2 only wakes the waiter to end it.
  sigset_t waited = state_->signals;
  sigaddset(&waited, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &waited, &state_->previous);
  State* state = state_.get();
  state->waiter = std::thread([state, waited] {
    for (;;) {
      int signal = 0;
      if (sigwait(&waited, &signal) != 0) continue;
      if (signal == SIGUSR2) {
        std::lock_guard lock(state->mutex);
        if (state->stopping) return;
        continue;
      }
      state->Received(signal);
    }
  });
}

StopSignals::~StopSignals() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  pthread_kill(state_->waiter.native_handle(), SIGUSR2);
  state_->waiter.join();
  // A request that came after the waiter ended is still pending: it gets
  // its default action when the mask is restored, as if no one waited.
  pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
}

#endif

void StopSignals::Finished() {
  {
    std::lock_guard lock(state_->mutex);
    state_->finished = true;
  }
  state_->finishedChanged.notify_all();
}

}  // namespace sorvane
