/*
 * Each setter drops a value equal to the stored one and otherwise stores before it emits, so a
 * directly connected slot that reads state() finds the new value.
 */
#include "console/core/server_link.h"

namespace kestrova {

void ServerLink::changeContact(LinkContact contact) {
  if (state_.contact == contact) return;
  state_.contact = contact;
  emit contactChanged(contact);
}

void ServerLink::changeTraffic(LinkTraffic traffic) {
  if (state_.traffic == traffic) return;
  state_.traffic = traffic;
  emit trafficChanged(traffic);
}

void ServerLink::changeRunState(ServerRunState runState) {
  if (state_.runState == runState) return;
  state_.runState = runState;
  emit runStateChanged(runState);
}

void ServerLink::changeProgress(RunProgress progress) {
  if (state_.progress == progress) return;
  state_.progress = progress;
  emit progressChanged(progress);
}

void ServerLink::changeActivityCode(std::int16_t code) {
  // The code starts at 0, so a first report of 0 raises no signal.
  if (state_.ActivityCode == code) return;
  state_.ActivityCode = code;
  emit activityCodeChanged(code);
}

void ServerLink::changeActivityText(const QString& text) {
  // An optional without a value equals no text, so even an empty first text is stored and
  // signalled.
  if (state_.ActivityText == text) return;
  state_.ActivityText = text;
  emit activityTextChanged(text);
}

void ServerLink::changeCountdown(std::int16_t seconds) {
  if (state_.Countdown == seconds) return;
  state_.Countdown = seconds;
  emit countdownChanged(seconds);
}

}  // namespace kestrova
