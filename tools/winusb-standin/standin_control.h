#pragma once
// Scripting interface of the stand-in winusb.dll (test code only). A test
// loads the DLL exactly as the transport does and looks these up with
// GetProcAddress; every function is __cdecl and undecorated.
//
//   StandIn_Reset()                 forget script, log, written bytes, read
//                                   data; pipes back to bulk IN 0x81 and bulk
//                                   OUT 0x01, 512 bytes each
//   StandIn_SetPipes(pipes, n)      the pipes of alternate setting 0, in index
//                                   order (bNumEndpoints = n, at most 16)
//   StandIn_SetRule(fn, k, action)  the k-th call (1-based, counted from the
//                                   last reset) of WinUsb_<fn> fails at once
//                                   (STANDIN_FAIL), stays pending until it is
//                                   cancelled (STANDIN_STALL), or stays pending
//                                   also through CancelIoEx and CloseHandle, a
//                                   cancellation never confirmed, until
//                                   StandIn_CompleteHeld (STANDIN_HOLD)
//   StandIn_QueueReadData(p, n)     bytes that the next ReadPipe calls deliver;
//                                   a read with nothing queued stays pending
//   StandIn_GetLog(buf, size)       the call log, one line per call, '\n'
//                                   after each; returns the size it needs
//                                   including the terminating zero
//   StandIn_GetWritten(buf, size)   every byte written, in order; returns the
//                                   count
//   StandIn_LastDeviceHandle()      the device handle of the last Initialize
//   StandIn_GetCall(fn, k, &o, &e)  the OVERLAPPED and its event that the k-th
//                                   call of WinUsb_<fn> was given (null for a
//                                   call without one); 0 if there was no such
//                                   call
//   StandIn_CompleteHeld(n, status) ends the oldest held transfer late, as the
//                                   system would: InternalHigh n, Internal
//                                   status, then the event it was given (the
//                                   object, even if the caller's handle is
//                                   closed); 0 if none is held. Reset forgets
//                                   held transfers without ending them.
//
// Log lines: "Initialize", "QueryInterfaceSettings alt=0",
// "QueryPipe alt=0 index=N", "ControlTransfer 21 22 02 00 00 00 00 00
// buffer=null length=0", "ReadPipe pipe=81 length=N", "WritePipe pipe=01
// length=N", and for Free first one line per stalled call,
// "stalled ControlTransfer status=C0000120" (its OVERLAPPED's Internal:
// C0000120 cancelled, 00000103 still pending), then "Free device=open" or
// "Free device=closed".
//
// Stalls are real pending reads on the device handle, so CancelIoEx and
// CloseHandle on that handle end them as on Windows; the device path must
// lead to a FIFO (register-devices.sh makes it so).
//
// With ORLIX_WINUSB_FORWARD=127.0.0.1:PORT in the environment the DLL
// instead forwards: Initialize connects to that TCP port, the interface has
// bulk IN 0x81 and bulk OUT 0x01 (512 bytes), the pipes carry exactly the
// socket's bytes, control transfers complete at once, nothing is logged.
#include <windows.h>
#include <winusb.h>

#include <cstdint>

enum : uint32_t { STANDIN_FAIL = 1, STANDIN_STALL = 2, STANDIN_HOLD = 3 };

using StandInResetFn = void(__cdecl*)();
using StandInSetPipesFn = void(__cdecl*)(const WINUSB_PIPE_INFORMATION* pipes, uint32_t count);
using StandInSetRuleFn = void(__cdecl*)(const char* function, uint32_t occurrence, uint32_t action);
using StandInQueueReadDataFn = void(__cdecl*)(const uint8_t* data, uint32_t length);
using StandInGetLogFn = uint32_t(__cdecl*)(char* buffer, uint32_t size);
using StandInGetWrittenFn = uint32_t(__cdecl*)(uint8_t* buffer, uint32_t size);
using StandInLastDeviceHandleFn = HANDLE(__cdecl*)();
using StandInGetCallFn = uint32_t(__cdecl*)(const char* function, uint32_t occurrence,
                                            OVERLAPPED** overlapped, HANDLE* event);
using StandInCompleteHeldFn = uint32_t(__cdecl*)(ULONG count, LONG status);
