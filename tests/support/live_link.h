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
// Waits (at most about 10 s) until the reader touches nothing of the link.
bool WaitForReaderParked(const DeviceLink& link);

// Frees a link, its reader's buffer and the phone once the reader, if one ever
// ran, has parked: a reader still inside the scripted Read uses the phone and
// the chunk buffer. Should it never park, all of it is left to the reader.
void ReleaseParkedLink(DeviceLink* link, ScriptedTransport& phone);

// A link made by CreateDeviceLink on a ScriptedTransport; StartReader is left
// to the test; the destructor releases it with ReleaseParkedLink.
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
  ScriptedTransport& phone;
  DeviceLink* link;
};
