#pragma once
// The pty sink as the far end of a native link: started in the work folder's
// stand-in prefix, opened through TermiosSerialTransport, questioned with
// "PNG!" and answered "PON!", ended with "BYE!".
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "engine/device_link.h"
#include "engine/protocol.h"
#include "platform/posix/termios_serial_transport.h"
#include "tests/bench/bulk_bytes.h"

constexpr uint32_t CEILING_BLOCK_BYTES = BLOCK_SIZE + 4;  // the checksum, then the data

// Starts the sink on port number and waits until its link exists; 0 when it
// does not start.
pid_t StartSink(const std::string& program, const std::string& work, int number);
// The question, and its four answer bytes read from the transport itself: a
// read of exactly what is missing ends as soon as it has arrived.
bool PingDirect(TermiosSerialTransport& port);
bool PingThroughReader(DeviceLink& link);
// One block of the ceiling: CEILING_BLOCK_BYTES of buffer through
// SendTransferBuffer, then the question and its answer read as above.
bool CeilingBlock(DeviceLink& link, TermiosSerialTransport& port, const uint8_t* buffer);
// Sends "BYE!"; the sink's exit code, -1 when it does not end within 10 s.
int EndSink(TermiosSerialTransport& port, pid_t sink);
