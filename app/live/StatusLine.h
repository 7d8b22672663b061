#pragma once
// TStatusLine: the messages of the one status line under the player's picture, without its
// widgets. The player page only shows the line's state; the parts that have something to say
// (the live session, the recorder, the window's station handling) post on it.
//
// Each message is keyed by its cause. Posting for a cause replaces that cause's message; clearing
// a cause removes it, so a message goes when what it reports goes (the station plays again, a
// translation succeeds, the next recording starts). The line shows one message, the most recently
// posted of those present; when that one is cleared, the one posted before it shows again.
//
// A message may carry one action: a caption in words ("Play again") and what a click on it does.
// A message posted as news goes by itself after a while ("Recording of Radio X saved"); the
// window's update pass calls Tick to drop such messages.
//
//   line.Post(scStation, "Radio X stopped: the stream ended", {"Play again", [this] { PlayAgain(); }});
//   line.Clear(scStation);                      // the station plays again
//   line.PostNews(scRecording, "Recording of Radio X saved");
//   line.Tick();                                // drops news whose time is up
//
// A new source of messages adds its own cause below, so that it never replaces another's message.
//
// Thread safety: UI thread only; a worker posts through PostToUiThread. OnChanged and actions
// run on the UI thread, inside the call that changed the line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumenote {

// What a message is about; one message per cause at a time.
enum TStatusCause : int32_t {
  scStation,     // the station cannot be opened or stopped playing
  scCaptions,    // the live converter that feeds the captions failed or ended
  scTranslation, // the translator refused a text or a language code
  scRecogniser,  // the recogniser fell behind and skipped audio
  scRecording,   // a recording failed, ended on its own or was saved by a station change
  scVoiceGate,   // music and silence cannot be skipped (no voice detector)
};

// A button beside the message: Caption is its text, Run what it does.
struct TStatusAction {
  std::string Caption;
  std::function<void()> Run;
  bool Present() const { return !Caption.empty() && Run != nullptr; }
};

struct TStatusMessage {
  using Clock = std::chrono::steady_clock;
  TStatusCause Cause = scStation;
  std::string Text;
  TStatusAction Action;
  bool News = false;                   // goes by itself at ExpiresAt
  Clock::time_point ExpiresAt{};
};

class TStatusLine {
 public:
  using Clock = TStatusMessage::Clock;
  // How long news stays when no other lifetime is given.
  static constexpr std::chrono::seconds kNewsLifetime{10};

  // Shows text for cause (replacing what that cause said before), with an optional action.
  void Post(TStatusCause cause, const std::string& text, TStatusAction action = {});
  // As Post, without an action, and dropped by the first Tick at or after now + lifetime.
  void PostNews(TStatusCause cause, const std::string& text, Clock::duration lifetime = kNewsLifetime);
  // Removes the cause's message; nothing happens when it has none.
  void Clear(TStatusCause cause);
  void Clear(std::initializer_list<TStatusCause> causes);
  // Drops the news whose time is up.
  void Tick(Clock::time_point now = Clock::now());

  // The message shown: the newest present, null when the line is empty.
  const TStatusMessage* Current() const;
  // The message of one cause, null when it has none.
  const TStatusMessage* Find(TStatusCause cause) const;
  // Every message present, oldest first.
  const std::vector<TStatusMessage>& Messages() const { return FMessages; }
  bool Empty() const { return FMessages.empty(); }

  // Runs the action of the message shown (the page's button); nothing when it has none. The
  // action may post or clear messages, its own included.
  void RunAction();

  // After every change of what the line holds.
  std::function<void()> OnChanged;

 private:
  void Changed();
  bool Remove(TStatusCause cause);

  std::vector<TStatusMessage> FMessages;  // oldest first
};

}  // namespace lumenote
