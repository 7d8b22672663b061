#pragma once
// TPreferences: the user's preferences beyond the eight settings of Setting.json (the voice
// gate, the recogniser's tuning, the online station directory, reconnecting ...), in a JSON
// object file of their own, "../Data/Preferences.json".
//
// Each feature names its keys and defaults beside the code that reads them (a TPreference
// constant); the store only keeps values. Members it does not know are kept as they are and
// written back, so an older program never drops a newer one's preferences.
//
// A missing file means every default. A file that cannot be read or parsed is left untouched:
// the defaults are in force, LoadError() says why, and Save refuses until Load succeeds or
// ResetToDefaults is called, so a broken file is never overwritten behind the user's back.
//
// Thread safety: none. Preferences() is read and written on the UI thread only; a worker gets
// the values it needs copied when its job starts.

#include "platform/RuntimeFiles.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <type_traits>

namespace lumenote {


// A preference: its member name in the file and the value in force while the file has none (or
// one of another type). A text's default is a literal, so every preference can be constexpr.
template <typename T>
struct TPreference {
  const char* Key;
  std::conditional_t<std::is_same_v<T, std::string>, const char*, T> Default;
};

class TPreferences {
 public:
  // Reads file; a missing file gives the defaults. Returns false (and keeps the defaults) when
  // the file cannot be read or holds no JSON object; LoadError() then says why.
  bool Load(const std::filesystem::path& file);
  // Writes every member atomically (UTF-8 with a byte-order mark, pretty-printed) to the file
  // of the last Load, or to file when given. Raises EFCreateError, or std::runtime_error while
  // the loaded file was broken.
  void Save();
  void Save(const std::filesystem::path& file);
  // Forgets every value (unknown members too) and allows Save again.
  void ResetToDefaults();

  const std::string& LoadError() const { return FLoadError; }
  const std::filesystem::path& File() const { return FFile; }

  bool Get(const TPreference<bool>& p) const;
  int Get(const TPreference<int>& p) const;
  double Get(const TPreference<double>& p) const;
  std::string Get(const TPreference<std::string>& p) const;

  // Sets a value in memory; Save writes it. Setting the default still stores it, so the file
  // says what was chosen.
  void Set(const TPreference<bool>& p, bool value);
  void Set(const TPreference<int>& p, int value);
  void Set(const TPreference<double>& p, double value);
  void Set(const TPreference<std::string>& p, const std::string& value);

  // True when the file holds a value for p (of any type).
  bool Has(const char* key) const { return FValues.contains(key); }

 private:
  nlohmann::ordered_json FValues = nlohmann::ordered_json::object();
  std::filesystem::path FFile = kPreferencesFile;
  std::string FLoadError;
};

// The process's one preferences object (UI thread).
TPreferences& Preferences();

}  // namespace lumenote
