#include "app/live/StationRecorder.h"

#include "app/live/LiveSession.h"
#include "media/converter/ConvertArguments.h"
#include "platform/DebugOutput.h"
#include "platform/UiThread.h"
#include "speech/WaveRepair.h"
#include "store/DataModule.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string_view>
#include <system_error>

namespace lumenote {
namespace {

// The longest file name the file system takes, in bytes.
constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::string_view kDateStampFormat = "yyyyMMdd_HHmmss";
constexpr std::string_view kWaveExtension = ".wav";

bool IsForbiddenCharacter(char c) {
  constexpr std::string_view forbidden = "\"*/:<>?\\|";
  return forbidden.find(c) != std::string_view::npos;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsReservedDeviceName(std::string_view name) {
  static const std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view reserved : plain) {
    if (EqualsIgnoringAsciiCase(name, reserved)) return true;
  }
  if (name.size() != 4 || name[3] < '1' || name[3] > '9') return false;
  return EqualsIgnoringAsciiCase(name.substr(0, 3), "COM") || EqualsIgnoringAsciiCase(name.substr(0, 3), "LPT");
}

// The longest prefix of text of at most maxBytes bytes that ends on a whole UTF-8 character.
std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string SanitizeFileName(const std::string& name) {
  std::string result;
  result.reserve(name.size());
  for (const char c : name) {
    if (!IsForbiddenCharacter(c)) result += c;
  }
  // Characters at or below space; bytes of multi-byte UTF-8 characters are all above it.
  auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t first = 0;
  while (first < result.size() && isBlank(result[first])) ++first;
  std::size_t last = result.size();
  while (last > first && isBlank(result[last - 1])) --last;
  while (first < last && result[first] == '.') ++first;
  while (last > first && result[last - 1] == '.') --last;
  result = result.substr(first, last - first);
  if (IsReservedDeviceName(result)) result = "_" + result;
  if (result.empty()) result = "Untitled";
  return result;
}

std::string RecordingFileName(const std::string& stationName, TDateTime now, const std::string& folder) {
  const std::string stamp = FormatDateTime(QString::fromLatin1(kDateStampFormat.data(),
                                                                 static_cast<int>(kDateStampFormat.size())),
                                           now)
                                .toStdString();
  const std::size_t room = kMaxFileNameBytes - stamp.size() - kWaveExtension.size();
  return folder + CutUtf8(SanitizeFileName(stationName), room) + stamp + std::string(kWaveExtension);
}

std::string FormatElapsed(TDateTime a, TDateTime b) {
  const auto milliseconds = static_cast<int64_t>(std::llround(std::fabs(b - a) * kMillisecondsPerDay));
  int64_t seconds = milliseconds / 1000;
  const int64_t rest = milliseconds % 1000;
  if (rest > 500 || (rest == 500 && seconds % 2 == 1)) ++seconds;  // halves to even
  char text[64];
  std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

TStationRecorder::TStationRecorder() {
  cnvRecord.OnError = [this](TObject*, const std::string& errorMsg, const std::string& lastestErrorLog, bool&) {
    cnvRecordError(errorMsg, lastestErrorLog);
  };
  // On the worker: only the run's number travels to the UI thread.
  cnvRecord.OnComplete = [this](TObject*) {
    const uint64_t run = FConverterRun.load();
    WhenConverterIdle(cnvRecord, FAlive, [this, run] { ConverterEnded(run); });
  };
}

TStationRecorder::~TStationRecorder() { Shutdown(); }

bool TStationRecorder::StartRecording(const std::string& url, const std::string& stationName,
                                      const std::string& protocolWhitelist) {
  if (FOpen) return false;  // the last recording is still ending
  FStationName = stationName;
  if (FStatusLine != nullptr) FStatusLine->Clear(scRecording);
  if (TrimText(url).empty()) {
    Say(Subject() + " failed: the station has no address", false);
    return false;
  }
  if (!MakeFolder()) return false;
  FRecordingTime = Now();
  const std::string fileName = RecordingFileName(stationName, Now(), FFolder);
  FRecordId = dmApp().InsertRecording(stationName, fileName);
  FFileName = fileName;
  FRecording = FOpen = true;
  FEnd = reNone;
  FError.clear();
  cnvRecord.SetLastErrorMessage(std::string());
  ++FConverterRun;
  StartConverter(cnvRecord, url, fileName, protocolWhitelist);
  return true;
}

bool TStationRecorder::MakeFolder() {
  std::error_code error;
  std::filesystem::create_directories(FFolder, error);
  if (std::filesystem::is_directory(FFolder)) return true;
  const std::string folder = std::filesystem::absolute(FFolder).lexically_normal().string();
  // "folder/" never exists as a file: the name without its final "/" is what may be in the way.
  std::filesystem::path name = FFolder;
  if (!name.has_filename()) name = name.parent_path();
  std::error_code ignored;
  const std::string why = std::filesystem::exists(name, ignored) ? "a file of that name is in the way"
                                                                 : error.message();
  Say(Subject() + " failed: the folder " + folder + " cannot be made (" + why + ")", false);
  return false;
}

void TStationRecorder::StopRecording() { RequestStop(reUser); }

void TStationRecorder::StopForStationChange() { RequestStop(reStationChange); }

void TStationRecorder::StopConverter() { RequestStop(reClosing); }

void TStationRecorder::RequestStop(TRecordingEnd why) {
  if (FRecording) {
    FRecording = false;
    FEnd = why;
  }
  cnvRecord.Stop();  // the end comes through the converter's events
}

void TStationRecorder::cnvRecordError(const std::string& errorMsg, const std::string& lastestErrorLog) {
  FError = !lastestErrorLog.empty() ? lastestErrorLog : errorMsg;
  OutputDebugLine("recording: " + FError);
  // A failure of the converter's own ends its run without OnComplete: the end comes from here
  // too (dealt with once, whichever comes first).
  const uint64_t run = FConverterRun.load();
  WhenConverterIdle(cnvRecord, FAlive, [this, run] { ConverterEnded(run); });
}

void TStationRecorder::ConverterEnded(uint64_t run) {
  if (run != FConverterRun || !FOpen) return;
  FRecording = false;  // ended on its own when nobody asked (FEnd stays reNone)
  FinishFile();
}

// The converter has ended: the file is completed or removed, the row finished when it holds
// audio, and the status line told what happened.
void TStationRecorder::FinishFile() {
  FOpen = false;
  const std::filesystem::path file = FFileName;
  std::error_code ignored;
  const bool exists = std::filesystem::exists(file, ignored);
  const TWaveRepair repair = exists ? RepairWaveFile(file) : TWaveRepair{};
  const bool readable = repair.Result == TWaveRepair::wrWhole || repair.Result == TWaveRepair::wrRepaired;
  const std::string recording = Subject();
  if (exists && repair.Result == TWaveRepair::wrFailed) {
    // Samples may be in it: the file stays for the user, unlisted.
    Say(recording + " could not be completed: " + repair.Error, false);
    return;
  }
  if (!readable || repair.AudioBytes == 0) {
    if (exists) std::filesystem::remove(file, ignored);  // the row stays unfinished: never listed
    if (FEnd == reNone) {
      Say(recording + " failed: " + (FError.empty() ? std::string("no audio arrived") : FError), false);
    } else if (FEnd != reClosing) {
      Say(recording + " had no audio; nothing was saved", true);
    }
    return;
  }
  try {
    dmApp().FinishRecording(FRecordId);
  } catch (const std::exception& e) {
    Say(recording + " could not be listed: " + e.what(), false);
    return;
  }
  const double seconds = static_cast<double>(repair.AudioBytes) / (2.0 * kLiveSampleRate);
  const std::string saved = FormatElapsed(0, seconds / kSecondsPerDay) + " saved";
  switch (FEnd) {
    case reNone:
      Say(recording + " stopped: " + (FError.empty() ? std::string("the stream ended") : FError) + "; " + saved,
          false);
      break;
    case reStationChange:
      Say(recording + " saved", true);
      break;
    case reUser:
    case reClosing:
      break;
  }
}

std::string TStationRecorder::Subject() const {
  return FStationName.empty() ? std::string("Recording") : "Recording of " + FStationName;
}

void TStationRecorder::Say(const std::string& text, bool news) {
  OutputDebugLine(text);
  if (FStatusLine == nullptr) return;
  if (news) {
    FStatusLine->PostNews(scRecording, text);
  } else {
    FStatusLine->Post(scRecording, text);
  }
}

void TStationRecorder::Shutdown() {
  RequestStop(reClosing);
  // The WAV file is complete (its header written) once the converter is back to csNone.
  ServeUiUntil([this] { return cnvRecord.State() == csNone; });
  if (FOpen) FinishFile();
  FStatusLine = nullptr;
}

}  // namespace lumenote
