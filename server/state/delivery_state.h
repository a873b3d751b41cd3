// State of the delivery routines kept in the server object: the routines that replace built-in ones,
// the runner of started programs, the login records that popups read, and what a stop request kept
// from being delivered.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "server/state/recipient.h"

namespace kestrova {

struct Server;
struct Recipient;

// A delivery routine (server/delivery/delivery.h): delivers to r and sets its SendStatusInt and SendStatus.
using DeliveryRoutine = void (*)(Server& s, Recipient& r);

// Routines that replace the built-in ones, by type word (tests record deliveries with them); a type
// without one, or with a null one, uses its built-in routine.
using DeliveryOverrides = std::map<std::string_view, DeliveryRoutine, std::less<>>;

// Told once, with the recipient holding its result, as soon as a delivery's result is known: at its
// receiver's answer, before any pause or hang-up that the routine makes after it (deliver(), in
// server/delivery/delivery.h).
using DeliveryAnswered = std::function<void(Recipient& r)>;

// The delivery under way whose caller asked to be told of its answer.
struct AnswerWatch {
  const DeliveryAnswered* answered{};  // none: nobody asked
  Recipient* recipient{};
  bool told{};
  std::optional<std::pair<SendStatus, std::string>>* result{};  // the result told, for deliver()
};

struct DeliveryState {
  DeliveryOverrides overrides;

  // The runner of started programs. Null: the delivery makes its own on first use (on the system clock).
  ProcessRunner* runner{};
  std::unique_ptr<ProcessRunner> ownRunner;
  SystemClock systemClock;

  // The login records NetSend reads (utmpx format); empty: the system's.
  std::string utmpFile;

  // Deliveries that a stop request kept from being made, or cut short, in their order, each with the
  // status it was left at: the stop keeps them on disk for the next start. Each holds the recipient as
  // it was handed to the delivery (its text before a routine rewrote it).
  std::vector<Recipient> keptAtStop;
  // Set while a delivery runs once a wait or a step of it has ended on the stop request: the delivery
  // was cut short (deliver() reads and clears it).
  bool cutShort{};
  // Set by deliver() for the delivery under way (deliveryAnswered tells its caller).
  AnswerWatch answer;
};

}  // namespace kestrova
