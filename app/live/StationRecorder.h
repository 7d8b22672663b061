#pragma once
// TStationRecorder: records the playing station to a 16 kHz mono signed 16-bit WAV file under
// "../Recordings/" through its own converter, and catalogues the recording through the data
// module: a row inserted unfinished when the recording starts, marked finished once the
// converter has ended and the file holds audio.
//
// A recording goes: started (Recording(): the switch is on) -> ending (asked to stop, or its
// converter ended on its own) -> done. When the converter has ended, the WAV header is checked
// and completed from the file's length (the transcoder writes it, except when it could not, as
// on a full disk); a file with audio gets its row finished, a file without audio is removed and
// its row stays unfinished, so it is never listed. What ended it goes on the status line: a
// failure or the stream's end with its reason, a station change with "Recording of <station>
// saved"; a stop by the user says nothing unless nothing was recorded.
//
// Thread safety: a UI-thread object, like the window that owns it. The converter's worker only
// posts to the UI thread (OnComplete); OnError runs there.
//
// Shutdown (also run by the destructor): a recording still running is stopped, the converter is
// waited for until the WAV file is complete (csNone, serving the UI thread meanwhile), and the
// recording is finished as above, so a file with audio is never lost from the Recordings list.

#include "app/live/StatusLine.h"
#include "media/converter/AVConverter.h"
#include "platform/DateTime.h"
#include "platform/RuntimeFiles.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace lumenote {


// A station name made safe as a file name: the nine characters " * / : < > ? \ | removed,
// characters at or below space trimmed from both ends, leading then trailing full stops removed,
// a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any ASCII case) prefixed with "_",
// an empty result made "Untitled". No cut to length here: see RecordingFileName.
std::string SanitizeFileName(const std::string& name);

// folder + the sanitized station name + the date-time as "yyyyMMdd_HHmmss" + ".wav". The name is
// cut (never inside a UTF-8 character) so that the file name with its date stamp and ".wav"
// fits the file system's 255 bytes.
std::string RecordingFileName(const std::string& stationName, TDateTime now,
                              const std::string& folder = kRecordingsFolder);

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
  // Where the recorder says how a recording ended; null: the debug output only. The line must
  // outlive the recorder or be unset before it goes.
  void SetStatusLine(TStatusLine* line) { FStatusLine = line; }

  // Starts recording url: recordingTime := now, the folder made, the file name from stationName,
  // a catalogue row (station name unchanged, the path as written), then the converter. Answers
  // false and starts nothing when the folder cannot be made or the address is blank (the status
  // line says why), or while the last recording is still ending. A failed insert raises and
  // leaves the converter not started. protocolWhitelist: as the station's (TRadio), empty: any.
  bool StartRecording(const std::string& url, const std::string& stationName,
                      const std::string& protocolWhitelist = {});
  // The Record button released: asks the converter to stop; the recording ends as above.
  void StopRecording();
  // A station pick: the same, and the status line says "Recording of <station> saved".
  void StopForStationChange();
  // The window closing: asks the converter to stop; Shutdown then waits and finishes.
  void StopConverter();

  // The switch: a recording started and neither stopped nor ended.
  bool Recording() const { return FRecording; }
  // A recording started whose end has not been dealt with yet (Recording() or ending).
  bool Busy() const { return FOpen; }
  int32_t recordId() const { return FRecordId; }
  TDateTime recordingTime() const { return FRecordingTime; }
  const std::string& FileName() const { return FFileName; }
  const std::string& StationName() const { return FStationName; }

  // Stops a running recording cleanly and finishes it; idempotent. UI thread only.
  void Shutdown();

  TAVConverter cnvRecord;

 private:
  // Why a recording ended.
  enum TRecordingEnd { reNone, reUser, reStationChange, reClosing };

  void RequestStop(TRecordingEnd why);
  void cnvRecordError(const std::string& errorMsg, const std::string& lastestErrorLog);
  void ConverterEnded(uint64_t run);
  void FinishFile();
  // "Recording of <station>", or "Recording" for a station without a name.
  std::string Subject() const;
  void Say(const std::string& text, bool news);
  bool MakeFolder();

  std::string FFolder = kRecordingsFolder;
  TStatusLine* FStatusLine = nullptr;
  bool FRecording = false;  // the switch
  bool FOpen = false;       // started and not yet finished
  TRecordingEnd FEnd = reNone;
  std::string FError;       // the run's last error line
  int32_t FRecordId = 0;
  TDateTime FRecordingTime = Now();
  std::string FFileName;
  std::string FStationName;
  // The converter's runs; FConverterRun is written on the UI thread before the worker starts and
  // read by the worker's OnComplete.
  std::atomic<uint64_t> FConverterRun{0};
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);  // held weakly by posted calls
};

}  // namespace lumenote
