#include "platform/win32/transfer_cancel_win32.h"

#include "platform/win32/system_words_win32.h"

std::string TransferWords(const char* device, const char* what, DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_FILE_NOT_FOUND:
      return std::string("the phone's ") + device + " went away: " + SystemWords(error);
  }
  return std::string(what) + " failed: " + SystemWords(error);
}

TransferCancel::~TransferCancel() {
  if (event_ != nullptr) CloseHandle(event_);
}

bool TransferCancel::Reset() {
  fired_.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> hold(wordsLock_);
    words_.clear();
  }
  if (event_ == nullptr) return false;
  ResetEvent(event_);
  return true;
}

void TransferCancel::Fire() {
  fired_.store(true, std::memory_order_release);
  if (event_ != nullptr) SetEvent(event_);
}

DWORD TransferCancel::Wait(HANDLE transferEvent, DWORD limitMs) const {
  if (event_ == nullptr) return WaitForSingleObject(transferEvent, limitMs);
  const HANDLE events[2] = {transferEvent, event_};
  return WaitForMultipleObjects(2, events, FALSE, limitMs);
}

void TransferCancel::Failed(const std::string& words) {
  if (Fired()) return;
  std::lock_guard<std::mutex> hold(wordsLock_);
  words_ = words;
}

std::string TransferCancel::Words() {
  std::lock_guard<std::mutex> hold(wordsLock_);
  return words_;
}
