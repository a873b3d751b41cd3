// State of the delivery routines kept in the server object: the result of the last test message, the
// services it takes from the alarm distribution, the runner of started programs and the login records
// that popups read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"

namespace kestrova {

struct Server;

// The test-message result: the last Receiver_Test row handled and its send result.
struct TestMessageResult {
  std::string TestRecvName;
  std::string TestRecvMess;
  std::string TestRecvType;
  std::string TestRecvSendStatusInt;  // the status code as decimal text
  std::string TestRecvSendStatus;
};

// One message handed to a delivery routine, and the send result it sets (status 0 to 3 and a text).
struct DeliveryItem {
  std::string name, type, address, oper, message;
  bool pagerNumMoCall{};
  std::string pagerNumCode;
  std::int16_t pagerNumDelay{};
  std::int16_t status{};
  std::string statusText;
};

// What ProcessTestMessage uses of the alarm distribution. Until the distribution puts its own in,
// the device types are left undelivered (status 0, empty text) and the log and trap steps do nothing.
struct TestMessageServices {
  // Delivers a row of type "PhoneDA", "PagerAlfa", "PhoneMO" or "PagerNum" (the device routers).
  std::function<void(Server&, DeliveryItem&)> deliverDevice;
  // UpdateAlarmLog(1, "TestMessage") and ForwardSendStatus(1, "TestMessage") on the test result.
  std::function<void(Server&)> logTestResult;
  std::function<void(Server&)> forwardTestResult;
};

struct DeliveryState {
  TestMessageResult test;
  TestMessageServices services;

  // The runner of started programs. Null: the delivery makes its own on first use (on the system clock).
  ProcessRunner* runner{};
  std::unique_ptr<ProcessRunner> ownRunner;
  SystemClock systemClock;

  // The login records NetSend reads (utmpx format); empty: the system's.
  std::string utmpFile;
};

}  // namespace kestrova
