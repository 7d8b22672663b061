/*
 * Keeps the preferences as one insertion-ordered JSON object in FValues, loaded from and saved to
 * a file. Load resets all state first, so a failed load leaves an empty object plus a recorded
 * error. Save refuses while that error stands, and ResetToDefaults clears it. Each typed Get falls
 * back to the TPreference default when the key is missing or holds another JSON type.
 */
#include "store/Preferences.h"

#include "store/JsonFile.h"

#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace lumenote {

bool TPreferences::Load(const std::filesystem::path& file) {
  // The path is stored before any check, so a later Save() without arguments targets this file
  // even after a missing or failed load.
  FFile = file;
  FValues = nlohmann::ordered_json::object();
  FLoadError.clear();
  std::error_code error;
  // A missing file counts as success with the defaults, and so does an error while asking whether
  // it exists, because exists then returns false.
  if (!std::filesystem::exists(file, error)) return true;
  try {
    nlohmann::ordered_json root = LoadOrderedJsonFile(file);
    // A file holding an array or a number fails like a parse error and gets the same message
    // prefix.
    if (!root.is_object()) throw std::runtime_error("the file does not hold a JSON object");
    FValues = std::move(root);
    return true;
  } catch (const std::exception& e) {
    FLoadError = "Preferences file \"" + file.string() + "\" could not be read: " + e.what();
    return false;
  }
}

void TPreferences::Save() { Save(FFile); }

void TPreferences::Save(const std::filesystem::path& file) {
  if (!FLoadError.empty()) {
    throw std::runtime_error(FLoadError + "; it is left as it is");
  }
  // The text uses a two-space indent and a trailing CRLF; invalid UTF-8 in strings is replaced
  // instead of throwing.
  const std::string text =
      FValues.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\r\n";
  WriteFileAtomically(file, std::string(kUtf8Bom) + text);
  // The new path becomes the default target only after the write has succeeded.
  FFile = file;
}

void TPreferences::ResetToDefaults() {
  FValues = nlohmann::ordered_json::object();
  FLoadError.clear();
}

bool TPreferences::Get(const TPreference<bool>& p) const {
  const auto it = FValues.find(p.Key);
  return it != FValues.end() && it->is_boolean() ? it->get<bool>() : p.Default;
}

int TPreferences::Get(const TPreference<int>& p) const {
  const auto it = FValues.find(p.Key);
  // A float such as 3.0 is not an integer here and gives the default.
  if (it == FValues.end() || !it->is_number_integer()) return p.Default;
  const auto value = it->get<long long>();
  // Example: 3000000000 lies above 2147483647, so the default is returned instead of a wrapped
  // value.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return p.Default;
  return static_cast<int>(value);
}

double TPreferences::Get(const TPreference<double>& p) const {
  const auto it = FValues.find(p.Key);
  // is_number also accepts integers, so a stored 5 reads as 5.0.
  return it != FValues.end() && it->is_number() ? it->get<double>() : p.Default;
}

std::string TPreferences::Get(const TPreference<std::string>& p) const {
  const auto it = FValues.find(p.Key);
  return it != FValues.end() && it->is_string() ? it->get<std::string>() : p.Default;
}

// operator[] appends a new key at the end of the ordered object, or overwrites an existing one in
// place and keeps its position.
void TPreferences::Set(const TPreference<bool>& p, bool value) { FValues[p.Key] = value; }
void TPreferences::Set(const TPreference<int>& p, int value) { FValues[p.Key] = value; }
void TPreferences::Set(const TPreference<double>& p, double value) { FValues[p.Key] = value; }
void TPreferences::Set(const TPreference<std::string>& p, const std::string& value) { FValues[p.Key] = value; }

TPreferences& Preferences() {
  // The function-local static is built on the first call.
  static TPreferences preferences;
  return preferences;
}

}  // namespace lumenote
