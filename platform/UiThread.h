#pragma once
// The one way worker threads reach the UI thread.
//
// Thread safety: every function here may be called from any thread. The "UI thread" is the thread
// that owns the QCoreApplication object. Without an application object there is no UI thread and
// calls run in place on the caller's thread (command-line tools, plain unit tests).
//
// Rule for the UI thread: it never blocks on a worker with a plain join or wait. Workers may be
// sitting in RunOnUiThread, so the UI thread waits with ServeUiUntil, which keeps serving them.
//
// The calls made through this helper form one queue, run in the order they were made: by the
// UI thread's event loop, or by ServeUiUntil. A wait serves only that queue: no user input,
// timers or other queued events run inside it, so nothing the user does reaches the code that
// is waiting (a click cannot start an open inside a close).
//
// The queue lives until the process is gone: a process that ends with workers still waiting in
// RunOnUiThread (exit() called from a library) ends without waking them.

#include <chrono>
#include <functional>

namespace lumenote {

// True on the thread that owns the application object (and when there is none).
bool IsUiThread();

// Runs fn on the UI thread and returns once it has run. On the UI thread itself fn runs in place.
// An exception thrown by fn is rethrown to the caller, on the caller's thread.
void RunOnUiThread(const std::function<void()>& fn);

// Queues fn to run later on the UI thread and returns at once. An exception thrown by fn is
// written to the debug output; it never unwinds into the event loop.
void PostToUiThread(std::function<void()> fn);

// On the UI thread: runs the calls made through this helper (RunOnUiThread, PostToUiThread) until
// done() returns true, and nothing else. Elsewhere: polls done() until it is true. done() is
// called on this thread.
void ServeUiUntil(const std::function<bool()>& done);

// As ServeUiUntil, but gives up after timeout; returns done()'s last answer.
bool ServeUiUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace lumenote
