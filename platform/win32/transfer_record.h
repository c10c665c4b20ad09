#pragma once
// The OVERLAPPED of a transport's transfers, with its event, on the heap.
//
// A transfer given up at its time limit is cancelled, and its record is used
// again only once the system has reported the transfer's end. Until then the
// system may still write the result into the OVERLAPPED and signal the event
// at any later time, so a record whose end is not reported within
// TRANSFER_CANCEL_WAIT_MS is abandoned for the rest of the process: never
// used again, never freed, its event never closed. The next transfer gets a
// new record. Each abandonment follows a time limit of seconds, which bounds
// what is left behind.
#include <windows.h>

#include <new>

constexpr DWORD TRANSFER_CANCEL_WAIT_MS = 1000;

// A record for the next transfer: the one held, or a new one when there is
// none (never made, or abandoned). False when none can be made.
inline bool ReadyTransferRecord(OVERLAPPED*& record) {
  if (record) return true;
  auto* fresh = new (std::nothrow) OVERLAPPED{};
  if (!fresh) return false;
  fresh->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!fresh->hEvent) {
    delete fresh;
    return false;
  }
  record = fresh;
  return true;
}

// Only for a record with no transfer pending.
inline void FreeTransferRecord(OVERLAPPED*& record) {
  if (!record) return;
  CloseHandle(record->hEvent);
  delete record;
  record = nullptr;
}

// Cancels the pending transfer of record on file. When the system does not
// confirm its end in time, record is abandoned (deliberately leaked) and
// becomes null.
inline void CancelTransfer(HANDLE file, OVERLAPPED*& record) {
  CancelIoEx(file, record);
  if (WaitForSingleObject(record->hEvent, TRANSFER_CANCEL_WAIT_MS) != WAIT_OBJECT_0)
    record = nullptr;
}
