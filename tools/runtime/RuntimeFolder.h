#pragma once
// Prepares Lumenote's runtime folder: Data/ with the settings file, the station directory and
// its pictures, the catalogue and the memento still pictures; Model/, Recordings/, Clips/ and
// bin/. It creates what is missing and leaves everything that exists as it is.

#include <filesystem>
#include <ostream>

namespace lumenote::runtime {

// Creates what is missing under root and writes one line per created file to log. Raises
// std::runtime_error (or a store error) when something cannot be created.
void PrepareRuntimeFolder(const std::filesystem::path& root, std::ostream& log);

// Writes, for each model file that is missing under root/Model, what it is, where it goes and
// how to get it. Returns how many are missing.
int ReportMissingModels(const std::filesystem::path& root, std::ostream& out);

}  // namespace lumenote::runtime
