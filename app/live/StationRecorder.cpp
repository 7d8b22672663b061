#include "app/live/StationRecorder.h"

#include "app/live/LiveSession.h"
#include "platform/DebugOutput.h"
#include "platform/UiThread.h"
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

TStationRecorder::TStationRecorder() = default;

TStationRecorder::~TStationRecorder() { Shutdown(); }

void TStationRecorder::StartRecording(const std::string& url, const std::string& stationName) {
  FRecordingTime = Now();
  const std::string fileName = RecordingFileName(stationName, Now(), FFolder);
  std::error_code ignored;  // a folder that cannot be made shows as the converter's open error
  std::filesystem::create_directories(FFolder, ignored);
  FRecordId = dmApp().InsertRecording(stationName, fileName);
  FFileName = fileName;
  FRecording = true;
  StartConverter(cnvRecord, url, fileName);
}

void TStationRecorder::StopRecording() {
  cnvRecord.Stop();
  if (!FRecording) return;
  FRecording = false;
  dmApp().FinishRecording(FRecordId);
}

void TStationRecorder::StopConverter() { cnvRecord.Stop(); }

void TStationRecorder::Shutdown() {
  cnvRecord.Stop();
  // The WAV file is complete (its header written) once the converter is back to csNone.
  ServeUiUntil([this] { return cnvRecord.State() == csNone; });
  if (!FRecording) return;
  FRecording = false;
  try {
    dmApp().FinishRecording(FRecordId);
  } catch (const std::exception& e) {
    OutputDebugFormat("recording %d could not be marked finished: %s", FRecordId, e.what());
  }
}

}  // namespace lumenote
