#pragma once
// How a converter job becomes the transcoder library's argument vector: the argument text built
// from the options and lists, and the split of any task text into argv.

#include "media/converter/ConvertOptions.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace lumenote {

// A failure of the converter with its user-facing message.
class EAVConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Removes leading and trailing characters with codes up to 32.
std::string TrimText(const std::string& text);

// One argument of a task text, whatever it holds: in double quotes, a double quote inside doubled,
// which SplitArguments reads back as one quote, so an address or a path can never end its argument
// early and add options.
std::string QuotedArgument(const std::string& value);

// " -name value" for each entry, in order (a lone " -" for an entry without "=").
std::string FormatOptionList(const TStringList& options);

// The argument text (starting with a space) for the inputs and outputs with the given options.
// Inputs, outputs, filters and metadata are quoted with their inner double quotes doubled, so
// SplitArguments gives each back as one argument, byte for byte (one that is blank once trimmed
// vanishes, as the split drops such tokens).
// Throws EAVConvertError "Input Formats count not equal to input files count".
std::string BuildArguments(const TAVConvertOptions& options, const TStringList& inputFiles,
                           const TStringList& outputFiles);

// The argument vector of a task text: "Converer.exe" then the text's tokens (double-quoted
// tokens unquoted, tokens that are blank once trimmed removed).
std::vector<std::string> SplitArguments(const std::string& text);

}  // namespace lumenote
