#pragma once
// live_bench --threads-beside-translation ROUNDS: what one recogniser thread costs against two,
// alone and while the translator computes beside it, on a live chunk of the station's speech
// recognised as the realistic live run does. Rounds alternate which count goes first; medians.

#include <filesystem>

namespace lumenote::bench {

struct TThreadsBesideOptions {
  int Rounds = 6;
  std::filesystem::path WhisperModel;
  std::filesystem::path NllbModel;
  std::filesystem::path Spm;
  std::filesystem::path Speech;
};

int RunThreadsBesideTranslation(const TThreadsBesideOptions& options);

}  // namespace lumenote::bench
