#include "media/fftools/OptionLookup.h"

#include <string>

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace lumenote::fftools {

namespace {

// True when an option of that name exists in `cls` or one of its children (every codec's,
// format's or protocol's private class for the codec and format classes).
bool ClassKnows(const AVClass* cls, const std::string& name) {
  return av_opt_find(&cls, name.c_str(), nullptr, 0,
                     AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

}  // namespace

int StoreGenericOption(OptionSet& set, const char* name, const char* value) {
  std::string key(name);
  std::string base = key.substr(0, key.find(':'));
  if (base.empty()) return AVERROR_OPTION_NOT_FOUND;
  bool found = false;
  // A name several libraries know goes to each of them, as the ffmpeg tool does.
  if (ClassKnows(avcodec_get_class(), base)) {
    if (int ret = set.codec.Set(key.c_str(), value); ret < 0) return ret;
    found = true;
  }
  if (ClassKnows(avformat_get_class(), base)) {
    if (int ret = set.format.Set(key.c_str(), value); ret < 0) return ret;
    found = true;
  }
  if (!found && ClassKnows(sws_get_class(), base)) {
    if (int ret = set.sws.Set(key.c_str(), value); ret < 0) return ret;
    found = true;
  }
  if (!found && ClassKnows(swr_get_class(), base)) {
    if (int ret = set.swr.Set(key.c_str(), value); ret < 0) return ret;
    found = true;
  }
  return found ? 0 : AVERROR_OPTION_NOT_FOUND;
}

}  // namespace lumenote::fftools
