/*
 * Keeps messages oldest first with at most one per cause: each post removes the cause's old
 * message and appends the new one at the back, and the back is the one shown. Every call that
 * changes the list ends with exactly one OnChanged call; a call that removes nothing reports
 * nothing.
 */
#include "app/live/StatusLine.h"

#include <algorithm>
#include <utility>

namespace lumenote {

void TStatusLine::Post(TStatusCause cause, const std::string& text, TStatusAction action) {
  Remove(cause);
  FMessages.push_back(TStatusMessage{cause, text, std::move(action), false, {}});
  Changed();
}

void TStatusLine::PostNews(TStatusCause cause, const std::string& text, Clock::duration lifetime) {
  Remove(cause);
  FMessages.push_back(TStatusMessage{cause, text, {}, true, Clock::now() + lifetime});
  Changed();
}

void TStatusLine::Clear(TStatusCause cause) {
  if (Remove(cause)) Changed();
}

void TStatusLine::Clear(std::initializer_list<TStatusCause> causes) {
  bool removed = false;
  // Remove is called before the || so every cause is removed, even after an earlier one already
  // was.
  for (const TStatusCause cause : causes) removed = Remove(cause) || removed;
  if (removed) Changed();
}

void TStatusLine::Tick(Clock::time_point now) {
  const auto expired = [now](const TStatusMessage& message) { return message.News && message.ExpiresAt <= now; };
  // remove_if keeps the remaining messages in their order; ExpiresAt equal to now counts as
  // expired.
  const auto first = std::remove_if(FMessages.begin(), FMessages.end(), expired);
  // Nothing expired: the list is unchanged and OnChanged is not called.
  if (first == FMessages.end()) return;
  FMessages.erase(first, FMessages.end());
  Changed();
}

const TStatusMessage* TStatusLine::Current() const { return FMessages.empty() ? nullptr : &FMessages.back(); }

const TStatusMessage* TStatusLine::Find(TStatusCause cause) const {
  for (const TStatusMessage& message : FMessages) {
    if (message.Cause == cause) return &message;
  }
  return nullptr;
}

void TStatusLine::RunAction() {
  const TStatusMessage* current = Current();
  if (current == nullptr || !current->Action.Present()) return;
  // A copy: the action may replace or clear the message that holds it.
  const std::function<void()> run = current->Action.Run;
  run();
}

void TStatusLine::Changed() {
  if (OnChanged) OnChanged();
}

// Erases the first match only, which is enough because posting keeps one message per cause.
bool TStatusLine::Remove(TStatusCause cause) {
  const auto found = std::find_if(FMessages.begin(), FMessages.end(),
                                  [cause](const TStatusMessage& message) { return message.Cause == cause; });
  if (found == FMessages.end()) return false;
  FMessages.erase(found);
  return true;
}

}  // namespace lumenote
