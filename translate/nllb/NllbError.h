#pragma once
// The one failure type of the nllb library: a model folder, tokenizer or input that cannot be used.

#include <stdexcept>
#include <string>

namespace lumenote::nllb {

class NllbError : public std::runtime_error {
 public:
  explicit NllbError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace lumenote::nllb
