// The requests to stop that a command-line run gets from outside: SIGINT,
// SIGTERM and SIGHUP on POSIX; Ctrl+C, Ctrl+Break and the console closing on
// Windows. They are waited for on a thread of their own, so that what they
// set off (a stop token, the last lines of a log) is ordinary code, not a
// signal handler's.
#pragma once

#include <functional>
#include <memory>

namespace sorvane {

class StopSignals {
 public:
  // first(signal) is called for the first request, again(signal) for every
  // later one, each on the waiting thread. A request is known by its POSIX
  // signal number; on Windows Ctrl+C is SIGINT (2), Ctrl+Break 21 and the
  // console closing SIGHUP's 1, so that 128 + it is the exit status there too. The signals are blocked in the
  // calling thread and in every thread it starts afterwards, so make this
  // before any other thread. A signal the process was started ignoring
  // (nohup's SIGHUP) stays ignored. For the console closing on Windows (after
  // which the system ends the process within a few seconds) first is
  // followed by waiting until Finished is called.
  StopSignals(std::function<void(int signal)> first, std::function<void(int signal)> again);
  // Stops waiting; the signals' default actions come back.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The run has written out what it had to: a closing console may end it now.
  void Finished();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace sorvane
