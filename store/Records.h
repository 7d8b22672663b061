#pragma once
// The plain records the main window's lists hold: stations, recordings and clips.
//
// Thread safety: none; records live on the UI thread.

#include "platform/DateTime.h"

#include <QImage>

#include <cstdint>
#include <string>

namespace lumenote {

// "HH:MM:SS.mmm" of a length in seconds; hours are not limited to two digits.
std::string FormatDuration(float seconds);

// A station of the directory.
class TRadio {
 public:
  TRadio(std::string name, QImage image, std::string url);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  const QImage& Image() const { return FImage; }
  void SetImage(const QImage& value);  // keeps its own copy of the picture
  const std::string& Url() const { return FUrl; }
  void SetUrl(const std::string& value) { FUrl = value; }
  // The FFmpeg protocols the station's input may use ("protocol_whitelist"); empty: any the
  // media libraries open (the user's own stations). Set for stations taken from untrusted data.
  const std::string& ProtocolWhitelist() const { return FProtocolWhitelist; }
  void SetProtocolWhitelist(const std::string& value) { FProtocolWhitelist = value; }

 private:
  std::string FName;
  QImage FImage;
  std::string FUrl;
  std::string FProtocolWhitelist;
};

// A finished recording of the catalogue with its probed length.
class TRecording {
 public:
  TRecording(std::string radio, TDateTime timestamp, float duration, std::string fileName);
  virtual ~TRecording() = default;

  virtual std::string Radio() const { return FRadio; }
  void SetRadio(const std::string& value) { FRadio = value; }
  TDateTime Timestamp() const { return FTimestamp; }
  void SetTimestamp(TDateTime value) { FTimestamp = value; }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& value) { FFileName = value; }
  float AudioDuration() const { return FDuration; }
  std::string Duration() const;  // "Duration:" followed by FormatDuration

 protected:
  TDateTime FTimestamp;
  float FDuration;  // seconds
  std::string FRadio;
  std::string FFileName;
};

// A memento clip: its Radio reads "<station> Clip <number + 1>".
class TClip : public TRecording {
 public:
  TClip(std::string radio, TDateTime timestamp, float duration, std::string fileName,
        int32_t clip);

  std::string Radio() const override;
  int32_t Clip() const { return FClip; }
  void SetClip(int32_t value) { FClip = value; }

 private:
  int32_t FClip;
};

}  // namespace lumenote
