#pragma once

#include <chrono>

namespace varnodel {

// Ctrl+C, Ctrl+Break and the closing of the console, for a run without a window that a console
// started (varnodel.com, or a shell that reads the output). The run joins the console of the
// process that started it, so that those events reach it as they reach its caller; each one makes
// every wait end at once and stays set, and the run goes on to write its result, the console
// closing included, within the few seconds the system allows for that. A user logging off is
// not a reason to stop: a run of another account would hear it too.
// Listening starts on the first call of ListenForConsoleStop and lasts as long as the process;
// without a console it never hears anything.
void ListenForConsoleStop();

// Whether one of those events came.
bool ConsoleStopAsked();

// Sleeps for `time`, or until one of those events comes; false when it came, now or before.
bool WaitUnlessConsoleStop(std::chrono::milliseconds time);

}  // namespace varnodel
