#include "engine/block_reader.h"

#include "engine/checksum.h"
#include "engine/little_endian.h"

bool ReadBlockInto(DataFile& file, uint8_t* buffer, uint32_t length) {
  uint8_t* const data = buffer + BLOCK_CHECKSUM_SLOT;
  if (!file.Read(data, length)) return false;
  StoreLittle32(buffer, Checksum32(data, length));
  return true;
}

void BlockReader::Run() {
  for (;;) {
    if (request->Wait(WAIT_FOREVER) != WaitOutcome::SIGNALLED) continue;
    // The worker waits for done after the end too, and closes both signals
    // only then: after this Set the thread touches nothing of the reader.
    if (end) {
      done->Set();
      return;
    }
    readOk = ReadBlockInto(*file, buffer, length);
    done->Set();
  }
}

namespace {

// A failed wait cannot tell whether the thread still reads; the buffer is not
// given up before it has answered.
void AwaitDone(BlockReader& reader) {
  while (reader.done->Wait(WAIT_FOREVER) != WaitOutcome::SIGNALLED) {
  }
}

}  // namespace

bool StartBlockReader(BlockReader& reader, LinkThreads& threads) {
  reader.inFlight = false;
  reader.end = false;
  reader.request = threads.CreateSignal();
  reader.done = threads.CreateSignal();
  if (reader.request != nullptr && reader.done != nullptr)
    reader.thread = threads.StartThread(reader);
  if (reader.thread != nullptr) return true;
  if (reader.request != nullptr) threads.CloseSignal(reader.request);
  if (reader.done != nullptr) threads.CloseSignal(reader.done);
  reader.request = nullptr;
  reader.done = nullptr;
  return false;
}

void StartBlockRead(BlockReader& reader, DataFile& file, uint8_t* buffer, uint32_t length) {
  reader.file = &file;
  reader.buffer = buffer;
  reader.length = length;
  reader.inFlight = true;
  reader.request->Set();
}

bool FinishBlockRead(BlockReader& reader) {
  if (!reader.inFlight) return true;
  AwaitDone(reader);
  reader.inFlight = false;
  return reader.readOk;
}

void StopBlockReader(BlockReader& reader, LinkThreads& threads) {
  if (reader.request == nullptr) return;
  FinishBlockRead(reader);
  reader.end = true;
  reader.request->Set();
  AwaitDone(reader);
  reader.thread->Join();
  reader.thread = nullptr;
  threads.CloseSignal(reader.request);
  threads.CloseSignal(reader.done);
  reader.request = nullptr;
  reader.done = nullptr;
}
