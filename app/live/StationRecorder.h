#pragma once
// TStationRecorder: records the playing station to a 16 kHz mono signed 16-bit WAV file under
// "../Recordings/" through its own converter, and catalogues the recording through the data
// module: a row inserted unfinished when the recording starts, marked finished when it stops.
//
// Thread safety: a UI-thread object, like the window that owns it. The converter's worker never
// calls back into the recorder (cnvRecord has no events bound).
//
// Shutdown (also run by the destructor): a recording still running is stopped, the converter is
// waited for until the WAV file is complete (csNone, serving the UI thread meanwhile), and its
// row is marked finished, so the file is never lost from the Recordings list.

#include "media/converter/AVConverter.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumenote {

inline constexpr const char* kRecordingFolder = "../Recordings/";

// A station name made safe as a file name: the nine characters " * / : < > ? \ | removed,
// characters at or below space trimmed from both ends, leading then trailing full stops removed,
// a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any ASCII case) prefixed with "_",
// an empty result made "Untitled". No cut to length here: see RecordingFileName.
std::string SanitizeFileName(const std::string& name);

// folder + the sanitized station name + the date-time as "yyyyMMdd_HHmmss" + ".wav". The name is
// cut (never inside a UTF-8 character) so that the file name with its date stamp and ".wav"
// fits the file system's 255 bytes.
std::string RecordingFileName(const std::string& stationName, TDateTime now,
                              const std::string& folder = kRecordingFolder);

// "HH:MM:SS" of the time from a to b (either order), on the elapsed time in whole milliseconds
// rounded to whole seconds, so an exact hour reads 01:00:00. Hours do not wrap at 24.
std::string FormatElapsed(TDateTime a, TDateTime b);

class TStationRecorder {
 public:
  TStationRecorder();
  ~TStationRecorder();  // Shutdown
  TStationRecorder(const TStationRecorder&) = delete;
  TStationRecorder& operator=(const TStationRecorder&) = delete;

  // Where recordings go; "../Recordings/" unless changed.
  const std::string& Folder() const { return FFolder; }
  void SetFolder(const std::string& folder) { FFolder = folder; }

  // Starts recording url: recordingTime := now, the file name from stationName, a catalogue row
  // (station name unchanged, the path as written), then the converter. A failed insert raises
  // and leaves the converter not started.
  void StartRecording(const std::string& url, const std::string& stationName);
  // Asks the converter to stop and marks the row finished (the Record button released).
  void StopRecording();
  // A station pick: asks the converter to stop; the row stays unfinished until StopRecording.
  void StopConverter();

  // A row is open: started and not yet finished.
  bool Recording() const { return FRecording; }
  int32_t recordId() const { return FRecordId; }
  TDateTime recordingTime() const { return FRecordingTime; }
  const std::string& FileName() const { return FFileName; }

  // Stops a running recording cleanly and marks it finished; idempotent. UI thread only.
  void Shutdown();

  TAVConverter cnvRecord;

 private:
  std::string FFolder = kRecordingFolder;
  bool FRecording = false;
  int32_t FRecordId = 0;
  TDateTime FRecordingTime = Now();
  std::string FFileName;
};

}  // namespace lumenote
