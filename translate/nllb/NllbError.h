#pragma once
// The one failure type of the nllb library: a model folder, tokenizer or input that cannot be used.

#include <stdexcept>
#include <string>

namespace lumenote::nllb {

class NllbError : public std::runtime_error {
 public:
  explicit NllbError(const std::string& message) : std::runtime_error(message) {}
};

// A language code that is not one of NLLB-200's, on the source or the target side.
class UnknownLanguageError : public NllbError {
 public:
  UnknownLanguageError(const std::string& code, bool source)
      : NllbError("unknown " + std::string(source ? "source" : "target") + " language code \"" + code + "\""),
        source_(source) {}
  bool Source() const { return source_; }

 private:
  bool source_;
};

}  // namespace lumenote::nllb
