#pragma once
// The phone's bulk interface as FunctionFS takes it on ep0, and what the
// phone makes of the control requests that reach the interface.
#include <cstdint>
#include <string>
#include <vector>

// Full speed (64-byte packets) and high speed (512): one interface of vendor
// class 0xFF, named by string 1, with bulk IN 0x81 (ep1) and bulk OUT 0x02
// (ep2), in FunctionFS's second descriptor format.
std::vector<uint8_t> FunctionFsDescriptors();

// String 1, US English (0x0409), as FunctionFS takes it.
std::vector<uint8_t> FunctionFsStrings(const std::string& interfaceName);

// What the control requests to the interface were, in the order they came.
struct ControlRecord {
  std::vector<uint16_t> lineStates;          // SET_CONTROL_LINE_STATE values
  std::vector<std::string> refusedRequests;  // the setup packets of the others, in hex
};

// Takes one setup packet: true when it is SET_CONTROL_LINE_STATE (class
// request 0x22 to the interface, no data), which the phone acknowledges;
// every other request is refused (stalled) and noted.
bool TakeSetup(const uint8_t (&setup)[8], ControlRecord& record);

// Data from the installer is in order only once it has raised DTR and RTS
// (line state 3), as the Windows transport does before it sends anything;
// otherwise the reason it is not.
std::string DataTooEarly(const ControlRecord& record);
