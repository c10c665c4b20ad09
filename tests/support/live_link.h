#pragma once
// Shared pieces of the link tests: a device link whose reader thread reads a
// scripted phone, on the services of the system the tests run on.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/device_link.h"
#include "tests/support/error_log_reading.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/system_services.h"

// Waits (at most about 10 s) until the reader has given up after a failed read.
bool WaitForReaderEnd(const DeviceLink& link);
// A link made by CreateDeviceLink on a ScriptedTransport; StartReader is left
// to the test; the destructor deletes the link, which stops its reader, and
// then the phone.
class LiveLink {
 public:
  LiveLink();
  explicit LiveLink(LinkThreads& threads);
  ~LiveLink();
  LiveLink(const LiveLink&) = delete;
  LiveLink& operator=(const LiveLink&) = delete;

  ErrorLog log{};
  SystemClock clock;
  SystemLinkThreads systemThreads;
  ScriptedTransport phone;
  DeviceLink* link;
};
