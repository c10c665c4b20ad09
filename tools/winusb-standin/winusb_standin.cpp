// Stand-in winusb.dll for the tests: the seven entry points the transport uses,
// scripted by the test (standin_control.h) or forwarding the bulk pipes to a
// TCP port. Overlapped operations complete the way the system completes them:
// Internal and InternalHigh of the caller's OVERLAPPED, then its event.
#include <windows.h>
#include <winsock2.h>
#include <winusb.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "tools/winusb-standin/standin_control.h"

namespace {

constexpr LONG NTSTATUS_SUCCESS = 0;
// The value HasOverlappedIoCompleted compares Internal with, so a caller that polls instead of
// waiting sees the transfer as unfinished.
constexpr LONG NTSTATUS_PENDING = 0x103;
constexpr LONG NTSTATUS_DEVICE_NOT_CONNECTED = static_cast<LONG>(0xC000009D);
constexpr UCHAR INTERFACE_DESCRIPTOR_TYPE = 4;
// Bit 0x80 of a pipe ID marks the device-to-host direction; ReadPipe and WritePipe test the same
// bit.
constexpr UCHAR FORWARD_IN_PIPE = 0x81;
constexpr UCHAR FORWARD_OUT_PIPE = 0x01;
constexpr USHORT FORWARD_PACKET_SIZE = 512;
// StandIn_SetPipes drops whatever goes beyond this, which also keeps the count within the one-byte
// bNumEndpoints.
constexpr size_t MAX_PIPES = 16;
constexpr DWORD WORKER_STOP_MS = 5000;

// Matched on the bare name, such as "ReadPipe" without the WinUsb_ prefix, and on the call number
// counted from 1.
struct Rule {
  std::string function;
  uint32_t occurrence;
  uint32_t action;
};

// Kept so that WinUsb_Free can log how each stalled transfer ended; the OVERLAPPED must therefore
// still be readable at that time.
struct Stall {
  OVERLAPPED* overlapped;
  const char* function;
};

// What an overlapped call was given, for StandIn_GetCall.
struct Call {
  std::string function;
  uint32_t occurrence;
  OVERLAPPED* overlapped;
  // The caller's own handle value, not a duplicate: it is only good while the caller keeps it
  // open.
  HANDLE event;
};

// A transfer that only StandIn_CompleteHeld ends. The event is the stand-in's
// own handle of the caller's event object, as the system keeps the object
// rather than the caller's handle.
struct Held {
  OVERLAPPED* overlapped;
  HANDLE event;
};

// One direction of a forwarded interface: a thread that runs one socket
// transfer at a time and completes its OVERLAPPED.
struct Worker {
  // Both workers use the same socket; StopForwarding closes it, not the worker.
  SOCKET socket = INVALID_SOCKET;
  bool receive = false;
  HANDLE thread = nullptr;
  // Auto-reset and used for two purposes, a new transfer and the request to stop; the worker
  // checks stop after each wake to tell them apart.
  HANDLE wake = nullptr;
  // 1 from the moment Forward claims the worker until the transfer is done. The claim is what
  // allows Forward to write buffer, length and overlapped without a lock.
  volatile LONG busy = 0;
  volatile LONG stop = 0;
  // The caller's memory, not a copy, so it has to stay valid until the OVERLAPPED completes.
  uint8_t* buffer = nullptr;
  ULONG length = 0;
  OVERLAPPED* overlapped = nullptr;
};

// The object behind the WINUSB_INTERFACE_HANDLE given to the caller. Scripted interfaces use
// device, stalls and sink; forwarded ones use socket and the two workers.
struct Interface {
  HANDLE device = INVALID_HANDLE_VALUE;
  bool forward = false;
  SOCKET socket = INVALID_SOCKET;
  Worker reader;
  Worker writer;
  std::vector<Stall> stalls;
  // Target of the stalled device reads, so that they never write to the caller's buffer.
  uint8_t sink[16] = {};
};

struct State {
  State() {
    InitializeCriticalSection(&lock);
    Reset();
  }
  // Takes no lock itself: the constructor runs it before others use the state, and StandIn_Reset
  // holds the lock around it. lastDevice keeps its value.
  void Reset() {
    pipes.clear();
    pipes.push_back({UsbdPipeTypeBulk, FORWARD_IN_PIPE, FORWARD_PACKET_SIZE, 0});
    pipes.push_back({UsbdPipeTypeBulk, FORWARD_OUT_PIPE, FORWARD_PACKET_SIZE, 0});
    rules.clear();
    calls.clear();
    callRecords.clear();
    // Only the duplicated event handles are released. The transfers are not completed, so their
    // OVERLAPPEDs stay pending after a reset.
    for (const Held& transfer : held) {
      if (transfer.event) CloseHandle(transfer.event);
    }
    held.clear();
    log.clear();
    written.clear();
    readQueue.clear();
  }
  CRITICAL_SECTION lock;
  std::vector<WINUSB_PIPE_INFORMATION> pipes;
  std::vector<Rule> rules;
  // Calls so far per function name; a name not seen yet starts at 0.
  std::map<std::string, uint32_t> calls;
  std::vector<Call> callRecords;
  std::vector<Held> held;
  std::string log;
  std::vector<uint8_t> written;
  // Bytes the next reads return, taken from the front and shared by all IN pipes.
  std::vector<uint8_t> readQueue;
  HANDLE lastDevice = INVALID_HANDLE_VALUE;
};

State state;

// Holds the lock until the end of the enclosing block, which is why several functions open an
// extra block to release it before they go on.
class Locked {
 public:
  Locked() { EnterCriticalSection(&state.lock); }
  ~Locked() { LeaveCriticalSection(&state.lock); }
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL Pending() {
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

// Must run before the operation is handed to whoever completes it, or it would overwrite the final
// status and clear an event that is already set.
void BeginPending(OVERLAPPED* overlapped) {
  overlapped->InternalHigh = 0;
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&overlapped->Internal), NTSTATUS_PENDING);
  if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
}

// The count is stored before the status and the event comes last, so a caller that sees the status
// change or wakes on the event finds the count in place. Only the low 32 bits of Internal are
// written.
void Complete(OVERLAPPED* overlapped, ULONG count, LONG status) {
  overlapped->InternalHigh = count;
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&overlapped->Internal), status);
  if (overlapped->hEvent) SetEvent(overlapped->hEvent);
}

// An operation that is done at once: synchronous without an OVERLAPPED,
// otherwise pending and already complete, as the system reports it.
BOOL Finish(OVERLAPPED* overlapped, PULONG transferred, ULONG count) {
  // With an OVERLAPPED, transferred is left alone and the caller reads the count from
  // InternalHigh, as after a real asynchronous transfer.
  if (!overlapped) {
    if (transferred) *transferred = count;
    return TRUE;
  }
  Complete(overlapped, count, NTSTATUS_SUCCESS);
  return Pending();
}

void Record(const std::string& line) {
  Locked locked;
  state.log += line;
  state.log += '\n';
}

// Counts the call and returns the action a rule attaches to it, or 0.
uint32_t ActionFor(const char* function, OVERLAPPED* overlapped = nullptr) {
  Locked locked;
  // Incremented before use, so the first call is number 1. A rule {"ReadPipe", 2, STANDIN_FAIL}
  // lets the first read through and fails the second.
  uint32_t occurrence = ++state.calls[function];
  state.callRecords.push_back(
      {function, occurrence, overlapped, overlapped ? overlapped->hEvent : nullptr});
  // The first match wins, so a second rule for the same function and occurrence has no effect.
  // Rules are not used up, but a given occurrence comes only once until the next reset.
  for (const Rule& rule : state.rules) {
    if (rule.function == function && rule.occurrence == occurrence) return rule.action;
  }
  return 0;
}

std::string Format(const char* format, ...) {
  // Longer text is cut to 255 characters and still ends in a null.
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return text;
}

// A stall is a real read of the device (a FIFO nobody writes), so that
// CancelIoEx and CloseHandle on the device handle end it as they would end a
// real transfer.
BOOL StallOn(Interface* device, const char* function, OVERLAPPED* overlapped) {
  // Without an OVERLAPPED there is nothing to leave pending, and the caller would block in the
  // read.
  if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
  // Both an immediate success and any error other than ERROR_IO_PENDING mean that the device
  // handle cannot play a stalled transfer; the log then tells the test why the call failed.
  if (ReadFile(device->device, device->sink, sizeof(device->sink), nullptr, overlapped) ||
      GetLastError() != ERROR_IO_PENDING) {
    Record(Format("cannot stall %s: the device read did not stay pending", function));
    return Fail(ERROR_GEN_FAILURE);
  }
  Locked locked;
  device->stalls.push_back({overlapped, function});
  return Pending();
}

// Pending with nothing of the system behind it, so that CancelIoEx and
// CloseHandle leave it pending: a transfer whose cancellation is never
// confirmed.
BOOL HoldOn(const char* function, OVERLAPPED* overlapped) {
  if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
  HANDLE event = nullptr;
  // Duplicated before BeginPending, so a failure here leaves the caller's OVERLAPPED unchanged.
  if (overlapped->hEvent &&
      !DuplicateHandle(GetCurrentProcess(), overlapped->hEvent, GetCurrentProcess(), &event, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    Record(Format("cannot hold %s: the event does not duplicate", function));
    return Fail(ERROR_GEN_FAILURE);
  }
  BeginPending(overlapped);
  Locked locked;
  // The list now owns the duplicate; StandIn_CompleteHeld or a reset closes it.
  state.held.push_back({overlapped, event});
  return Pending();
}

// Applies a rule to an overlapped call; true when the rule decided the result.
bool Scripted(const char* function, Interface* device, OVERLAPPED* overlapped, BOOL& result) {
  // ActionFor counts and records the call even when no rule applies, so this must run exactly once
  // per entry point call. result is set only when the return value is true.
  switch (ActionFor(function, overlapped)) {
    case STANDIN_FAIL:
      result = Fail(ERROR_GEN_FAILURE);
      return true;
    case STANDIN_STALL:
      result = StallOn(device, function, overlapped);
      return true;
    case STANDIN_HOLD:
      result = HoldOn(function, overlapped);
      return true;
    default:
      return false;
  }
}

// Serves one transfer per wake until stop is set. Forward fills in the fields and sets wake; this
// thread reports the outcome through the OVERLAPPED alone.
DWORD WINAPI WorkerMain(void* parameter) {
  auto* worker = static_cast<Worker*>(parameter);
  for (;;) {
    WaitForSingleObject(worker->wake, INFINITE);
    if (worker->stop) return 0;
    ULONG done = 0;
    bool ok = true;
    if (worker->receive) {
      // One recv per transfer: whatever has arrived ends the read, even if it is shorter than the
      // buffer, much as a short packet ends a bulk read. 0 means the peer closed the connection
      // and counts as a failure.
      int count = recv(worker->socket, reinterpret_cast<char*>(worker->buffer),
                       static_cast<int>(worker->length), 0);
      ok = count > 0;
      if (ok) done = static_cast<ULONG>(count);
    } else {
      // send may take only part of the data. With 1000 bytes of which it takes 600, the next round
      // sends 400 from offset 600.
      while (ok && done < worker->length) {
        int count = send(worker->socket, reinterpret_cast<const char*>(worker->buffer + done),
                         static_cast<int>(worker->length - done), 0);
        ok = count > 0;
        if (ok) done += static_cast<ULONG>(count);
      }
    }
    // Copied first, because once busy is 0 another Forward call may replace the field. Busy is
    // cleared before completion so that a caller woken by the event can start its next transfer
    // without getting ERROR_BUSY.
    OVERLAPPED* overlapped = worker->overlapped;
    InterlockedExchange(&worker->busy, 0);
    // A write that breaks off halfway reports 0 bytes, not the part already sent.
    Complete(overlapped, ok ? done : 0, ok ? NTSTATUS_SUCCESS : NTSTATUS_DEVICE_NOT_CONNECTED);
  }
}

// The thread keeps a pointer to worker, so the Worker must stay at its address while the thread
// runs. After a failure the event may already exist; StopWorker cleans up either state.
bool StartWorker(Worker& worker, SOCKET socket, bool receive) {
  worker.socket = socket;
  worker.receive = receive;
  worker.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!worker.wake) return false;
  worker.thread = CreateThread(nullptr, 0, WorkerMain, &worker, 0, nullptr);
  return worker.thread != nullptr;
}

// False when the thread did not end; its memory must then stay.
bool StopWorker(Worker& worker) {
  bool ended = true;
  if (worker.thread) {
    InterlockedExchange(&worker.stop, 1);
    SetEvent(worker.wake);
    // The wait is bounded so that a thread stuck in a socket call cannot hang the caller.
    ended = WaitForSingleObject(worker.thread, WORKER_STOP_MS) == WAIT_OBJECT_0;
    CloseHandle(worker.thread);
  }
  if (worker.wake) CloseHandle(worker.wake);
  return ended;
}

BOOL Forward(Worker& worker, UCHAR pipe, UCHAR expectedPipe, PUCHAR buffer, ULONG length,
             OVERLAPPED* overlapped) {
  // Only overlapped transfers are forwarded, and each direction has exactly one valid pipe.
  if (pipe != expectedPipe || !overlapped) return Fail(ERROR_INVALID_PARAMETER);
  // Tests and claims in one step, so of two threads calling at once only one gets the worker and
  // the other gets ERROR_BUSY.
  if (InterlockedCompareExchange(&worker.busy, 1, 0) != 0) return Fail(ERROR_BUSY);
  worker.buffer = buffer;
  worker.length = length;
  worker.overlapped = overlapped;
  // Before SetEvent: the worker may finish at once, and its result must not be overwritten with
  // pending.
  BeginPending(overlapped);
  SetEvent(worker.wake);
  return Pending();
}

bool StopForwarding(Interface* device) {
  // Makes a blocked recv or send return, so that the workers get back to their loop and see stop.
  // The socket is closed only after both have been stopped.
  if (device->socket != INVALID_SOCKET) shutdown(device->socket, SD_BOTH);
  bool ended = StopWorker(device->reader);
  // StopWorker stands first so that the writer is stopped even when the reader did not end.
  ended = StopWorker(device->writer) && ended;
  if (device->socket != INVALID_SOCKET) closesocket(device->socket);
  return ended;
}

// Connects to a target of the form host:port and starts one worker per direction. The interface
// handle is written only when everything has succeeded.
BOOL InitializeForward(HANDLE deviceHandle, const char* target,
                       PWINUSB_INTERFACE_HANDLE interfaceHandle) {
  const char* colon = strrchr(target, ':');
  if (!colon) return Fail(ERROR_INVALID_PARAMETER);
  std::string host(target, colon);
  int port = atoi(colon + 1);
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  auto* device = new (std::nothrow) Interface;
  if (!device) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  device->device = deviceHandle;
  device->forward = true;
  device->socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  // inet_addr takes numeric IPv4 addresses only; a host name is not looked up.
  address.sin_addr.s_addr = inet_addr(host.c_str());
  // Sends small writes at once instead of letting TCP gather them, which would delay short
  // commands that wait for an answer.
  BOOL noDelay = TRUE;
  // The chain stops at the first step that fails, and StopForwarding copes with whatever has been
  // set up by then.
  if (device->socket == INVALID_SOCKET ||
      connect(device->socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      setsockopt(device->socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay),
                 sizeof(noDelay)) != 0 ||
      !StartWorker(device->reader, device->socket, true) ||
      !StartWorker(device->writer, device->socket, false)) {
    // If a thread did not end, the object is deliberately kept, because the thread still uses the
    // Worker inside it.
    if (StopForwarding(device)) delete device;
    WSACleanup();
    return Fail(ERROR_DEVICE_NOT_CONNECTED);
  }
  *interfaceHandle = device;
  return TRUE;
}

// Takes the lock itself and looks only at the scripted pipe list; forwarded interfaces check their
// pipe in Forward.
bool HasPipe(UCHAR pipe) {
  Locked locked;
  for (const WINUSB_PIPE_INFORMATION& info : state.pipes) {
    if (info.PipeId == pipe) return true;
  }
  return false;
}

}  // namespace

extern "C" {

BOOL WINAPI WinUsb_Initialize(HANDLE DeviceHandle, PWINUSB_INTERFACE_HANDLE InterfaceHandle) {
  if (DeviceHandle == INVALID_HANDLE_VALUE || !InterfaceHandle) return Fail(ERROR_INVALID_HANDLE);
  char forward[64];
  DWORD length = GetEnvironmentVariableA("ORLIX_WINUSB_FORWARD", forward, sizeof(forward));
  // A length of 0 means the variable is unset or empty. A value of 63 characters returns 63 and
  // fits; one of 64 returns the needed size, 65, and is ignored, so the scripted mode is used.
  if (length > 0 && length < sizeof(forward))
    return InitializeForward(DeviceHandle, forward, InterfaceHandle);

  Record("Initialize");
  {
    Locked locked;
    // Stored before the rule is applied, so the test can get the handle even of an Initialize that
    // fails.
    state.lastDevice = DeviceHandle;
  }
  // Any action fails the call here, since without an OVERLAPPED there is nothing to stall or hold.
  // The same goes for the two query functions.
  if (ActionFor("Initialize")) return Fail(ERROR_GEN_FAILURE);
  auto* device = new (std::nothrow) Interface;
  if (!device) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  device->device = DeviceHandle;
  *InterfaceHandle = device;
  return TRUE;
}

BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle) {
  auto* device = static_cast<Interface*>(InterfaceHandle);
  if (!device) return Fail(ERROR_INVALID_HANDLE);
  if (device->forward) {
    if (StopForwarding(device)) delete device;
    WSACleanup();
    return TRUE;
  }
  // A status of 00000103 in the log means the transfer was still pending when the interface was
  // freed.
  for (const Stall& stall : device->stalls) {
    Record(Format("stalled %s status=%08lX", stall.function,
                  static_cast<unsigned long>(stall.overlapped->Internal)));
  }
  DWORD flags = 0;
  // Shows whether the caller closed the device handle before or after freeing the interface, so
  // that a test can check the order.
  Record(
      Format("Free device=%s", GetHandleInformation(device->device, &flags) ? "open" : "closed"));
  delete device;
  return TRUE;
}

BOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                          UCHAR AlternateInterfaceNumber,
                                          PUSB_INTERFACE_DESCRIPTOR UsbAltInterfaceDescriptor) {
  auto* device = static_cast<Interface*>(InterfaceHandle);
  if (!device || !UsbAltInterfaceDescriptor) return Fail(ERROR_INVALID_PARAMETER);
  // The forwarded interface has a fixed pair of pipes; the scripted one takes the count from the
  // pipe list below.
  size_t pipes = 2;
  if (!device->forward) {
    Record(Format("QueryInterfaceSettings alt=%u", AlternateInterfaceNumber));
    if (ActionFor("QueryInterfaceSettings")) return Fail(ERROR_GEN_FAILURE);
    Locked locked;
    pipes = state.pipes.size();
  }
  // Only alternate setting 0 exists; this error tells a caller that enumerates settings to stop.
  // In scripted mode the call has been logged and counted by then.
  if (AlternateInterfaceNumber != 0) return Fail(ERROR_NO_MORE_ITEMS);
  USB_INTERFACE_DESCRIPTOR descriptor = {};
  descriptor.bLength = sizeof(descriptor);
  descriptor.bDescriptorType = INTERFACE_DESCRIPTOR_TYPE;
  descriptor.bNumEndpoints = static_cast<UCHAR>(pipes);
  // 0xFF is the USB class code for vendor-specific interfaces.
  descriptor.bInterfaceClass = 0xFF;
  *UsbAltInterfaceDescriptor = descriptor;
  return TRUE;
}

BOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                             UCHAR AlternateInterfaceNumber, UCHAR PipeIndex,
                             PWINUSB_PIPE_INFORMATION PipeInformation) {
  auto* device = static_cast<Interface*>(InterfaceHandle);
  if (!device || !PipeInformation) return Fail(ERROR_INVALID_PARAMETER);
  if (device->forward) {
    // Index 0 is the IN pipe and index 1 the OUT pipe, the same order as the default scripted
    // list.
    if (AlternateInterfaceNumber != 0 || PipeIndex > 1) return Fail(ERROR_NO_MORE_ITEMS);
    *PipeInformation = {UsbdPipeTypeBulk, PipeIndex == 0 ? FORWARD_IN_PIPE : FORWARD_OUT_PIPE,
                        FORWARD_PACKET_SIZE, 0};
    return TRUE;
  }
  Record(Format("QueryPipe alt=%u index=%u", AlternateInterfaceNumber, PipeIndex));
  if (ActionFor("QueryPipe")) return Fail(ERROR_GEN_FAILURE);
  Locked locked;
  if (AlternateInterfaceNumber != 0 || PipeIndex >= state.pipes.size())
    return Fail(ERROR_NO_MORE_ITEMS);
  *PipeInformation = state.pipes[PipeIndex];
  return TRUE;
}

BOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                   WINUSB_SETUP_PACKET SetupPacket, PUCHAR Buffer,
                                   ULONG BufferLength, PULONG LengthTransferred,
                                   LPOVERLAPPED Overlapped) {
  auto* device = static_cast<Interface*>(InterfaceHandle);
  if (!device) return Fail(ERROR_INVALID_HANDLE);
  // Control requests do not go over the socket; they succeed at once with 0 bytes.
  if (device->forward) return Finish(Overlapped, LengthTransferred, 0);
  uint8_t bytes[8];
  // The packet is logged in memory order, so its 16-bit fields appear low byte first: a value of
  // 0x1234 shows as 34 12.
  memcpy(bytes, &SetupPacket, sizeof(bytes));
  Record(Format("ControlTransfer %02X %02X %02X %02X %02X %02X %02X %02X buffer=%s length=%lu",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                Buffer ? "set" : "null", static_cast<unsigned long>(BufferLength)));
  BOOL result;
  if (Scripted("ControlTransfer", device, Overlapped, result)) return result;
  // Without a rule the transfer succeeds with 0 bytes and Buffer is not touched.
  return Finish(Overlapped, LengthTransferred, 0);
}

BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer,
                            ULONG BufferLength, PULONG LengthTransferred, LPOVERLAPPED Overlapped) {
  auto* device = static_cast<Interface*>(InterfaceHandle);
  if (!device) return Fail(ERROR_INVALID_HANDLE);
  if (device->forward)
    return Forward(device->reader, PipeID, FORWARD_IN_PIPE, Buffer, BufferLength, Overlapped);
  Record(Format("ReadPipe pipe=%02X length=%lu", PipeID, static_cast<unsigned long>(BufferLength)));
  BOOL result;
  // Rules come before the pipe check, so a scripted result applies even to a pipe that does not
  // exist.
  if (Scripted("ReadPipe", device, Overlapped, result)) return result;
  if (!(PipeID & 0x80) || !HasPipe(PipeID)) return Fail(ERROR_INVALID_PARAMETER);
  ULONG count = 0;
  {
    Locked locked;
    count = static_cast<ULONG>(state.readQueue.size());
    // With 600 bytes queued and a 512-byte buffer, this read returns 512 and the next one the
    // remaining 88.
    if (count > BufferLength) count = BufferLength;
    if (count > 0) {
      memcpy(Buffer, state.readQueue.data(), count);
      state.readQueue.erase(state.readQueue.begin(), state.readQueue.begin() + count);
    }
  }
  // An empty queue acts like a device with nothing to say: the read stays pending. Data queued
  // later does not complete it; only later reads get that data.
  if (count == 0) return StallOn(device, "ReadPipe", Overlapped);
  return Finish(Overlapped, LengthTransferred, count);
}

BOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer,
                             ULONG BufferLength, PULONG LengthTransferred,
                             LPOVERLAPPED Overlapped) {
  auto* device = static_cast<Interface*>(InterfaceHandle);
  if (!device) return Fail(ERROR_INVALID_HANDLE);
  if (device->forward)
    return Forward(device->writer, PipeID, FORWARD_OUT_PIPE, Buffer, BufferLength, Overlapped);
  Record(
      Format("WritePipe pipe=%02X length=%lu", PipeID, static_cast<unsigned long>(BufferLength)));
  BOOL result;
  if (Scripted("WritePipe", device, Overlapped, result)) return result;
  if ((PipeID & 0x80) || !HasPipe(PipeID)) return Fail(ERROR_INVALID_PARAMETER);
  {
    Locked locked;
    // Writes to all OUT pipes are joined in call order, without marks between them.
    state.written.insert(state.written.end(), Buffer, Buffer + BufferLength);
  }
  return Finish(Overlapped, LengthTransferred, BufferLength);
}

void __cdecl StandIn_Reset() {
  Locked locked;
  state.Reset();
}

// Replaces the whole list, including the two default pipes.
void __cdecl StandIn_SetPipes(const WINUSB_PIPE_INFORMATION* pipes, uint32_t count) {
  Locked locked;
  if (count > MAX_PIPES) count = MAX_PIPES;
  state.pipes.assign(pipes, pipes + count);
}

// Set the rule before the call it is meant for: occurrences are counted from the last reset, not
// from this point.
void __cdecl StandIn_SetRule(const char* function, uint32_t occurrence, uint32_t action) {
  Locked locked;
  state.rules.push_back({function, occurrence, action});
}

void __cdecl StandIn_QueueReadData(const uint8_t* data, uint32_t length) {
  Locked locked;
  state.readQueue.insert(state.readQueue.end(), data, data + length);
}

uint32_t __cdecl StandIn_GetLog(char* buffer, uint32_t size) {
  Locked locked;
  uint32_t needed = static_cast<uint32_t>(state.log.size() + 1);
  // All or nothing: a buffer that is too small stays untouched, and the return value gives the
  // size needed with the final null. A log holding only "Initialize" and its newline needs 12.
  if (buffer && size >= needed) memcpy(buffer, state.log.c_str(), needed);
  return needed;
}

uint32_t __cdecl StandIn_GetWritten(uint8_t* buffer, uint32_t size) {
  Locked locked;
  uint32_t count = static_cast<uint32_t>(state.written.size());
  // Unlike the log, this copies as much as fits. With 100 bytes written and a size of 64 it copies
  // 64 and returns 100.
  if (buffer) memcpy(buffer, state.written.data(), count < size ? count : size);
  return count;
}

HANDLE __cdecl StandIn_LastDeviceHandle() {
  Locked locked;
  return state.lastDevice;
}

// Returns 1 when that call has been made, otherwise 0 with the outputs left as they were. Either
// output may be null.
uint32_t __cdecl StandIn_GetCall(const char* function, uint32_t occurrence, OVERLAPPED** overlapped,
                                 HANDLE* event) {
  Locked locked;
  for (const Call& call : state.callRecords) {
    if (call.function != function || call.occurrence != occurrence) continue;
    if (overlapped) *overlapped = call.overlapped;
    if (event) *event = call.event;
    return 1;
  }
  return 0;
}

// Completes the oldest held transfer with the given count and status; returns 0 when none is held.
uint32_t __cdecl StandIn_CompleteHeld(ULONG count, LONG status) {
  Held transfer;
  {
    Locked locked;
    if (state.held.empty()) return 0;
    // Taken off the list under the lock, so no second call can complete it or close its event
    // again.
    transfer = state.held.front();
    state.held.erase(state.held.begin());
  }
  // Same order as in Complete, but it signals the duplicate, which works even if the caller has
  // closed its own handle.
  transfer.overlapped->InternalHigh = count;
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&transfer.overlapped->Internal), status);
  if (transfer.event) {
    SetEvent(transfer.event);
    CloseHandle(transfer.event);
  }
  return 1;
}

}  // extern "C"
