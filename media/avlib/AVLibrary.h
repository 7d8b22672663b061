#pragma once
// Binding and set-up of the FFmpeg libraries and the transcoder library.
//
// The libraries are linked at build time, so "binding" cannot fail here; these functions remain
// the one place that performs the process-wide set-up (log flags, log callback, network, devices).
// Idempotent and thread safe; components call LoadAVLibraries when they are created.
//
// Floating-point exceptions: FFmpeg's arithmetic must never trap. On Linux every floating-point
// exception is masked by default, and this unit masks them again when it starts.

namespace lumenote {

// Binds the FFmpeg libraries and the transcoder library, then performs the set-up once.
void LoadAVLibraries();
// Binds the transcoder library (fftools) if not yet bound.
void LoadFFToolsLibrary();
// Releases the libraries: undoes the network set-up and clears the set-up flag, so that a later
// LoadAVLibraries sets up again. Repeated calls do nothing.
void UnloadAVLibraries();
void UnloadFFToolsLibrary();

// Introspection for tests and diagnostics.
bool AVLibrariesLoaded();
bool FFToolsLibraryLoaded();
// How many times the set-up has run in this process.
int AVSetupCount();

}  // namespace lumenote
