#pragma once
// One installation's state, and the services of the system it runs on: what
// the steps of the install sequence share.
#include <cstdint>

#include "engine/block_reader.h"
#include "engine/boot_tool.h"
#include "engine/clock.h"
#include "engine/data_file.h"
#include "engine/device_link.h"
#include "engine/error_log.h"
#include "engine/front_end.h"
#include "engine/image_file.h"
#include "engine/layout_files.h"
#include "engine/layout_parser.h"
#include "engine/link_threads.h"
#include "engine/partition_table.h"
#include "engine/transport.h"

// Each of the two block buffers: the block going out, and the next one read
// meanwhile.
constexpr uint32_t TRANSFER_BUFFER_SIZE = 1048576;

// What the engine needs from the system it runs on; none of them is owned. A
// value: a variant is a copy with one service changed. Every service but
// blockThreads must be given.
struct InstallSystem {
  LayoutFiles* layoutFiles = nullptr;
  DataFile* dataFile = nullptr;
  LinkThreads* threads = nullptr;
  Clock* clock = nullptr;
  BootTool* bootTool = nullptr;
  TransportSource* transports = nullptr;
  // The thread that reads the next block, and its signals; null: threads.
  LinkThreads* blockThreads = nullptr;
};

struct InstallSettings {
  uint32_t layoutDelayMs = 200;  // before flash.cfg is read
  uint32_t openTries = 60;
  uint32_t openPauseMs = 500;  // after every failed try
  // A time limit for all tries together, counted from the first; the tries
  // end at whichever limit comes first, and no try or pause runs past it.
  // 0: the tries alone limit the wait.
  uint32_t openWaitMs = 0;
  // The session's table was loaded by the caller, who may share it among
  // several sessions: it is read only, and flash.cfg is not read again.
  bool layoutLoaded = false;
};

// One installation's state. It owns its link, the link's reader and the block
// buffers: its end stops and joins the threads and frees the rest. What it
// refers to must outlive it; after a failed run the reader keeps reading until
// then.
struct InstallSession {
  InstallSession(const InstallSystem& services, FrontEnd& front, PartitionTable& layout,
                 ErrorLog& errors)
      : system(services), image(*system.dataFile), frontEnd(front), table(layout), log(errors) {}
  ~InstallSession();
  InstallSession(const InstallSession&) = delete;
  InstallSession& operator=(const InstallSession&) = delete;

  InstallSystem system;
  // The data files as the phone receives them, sparse images expanded.
  ImageFile image;
  FrontEnd& frontEnd;
  PartitionTable& table;
  ErrorLog& log;
  InstallSettings settings;
  LayoutDiagnostics* diagnostics = nullptr;  // filled by the layout load when given
  DeviceLink* link = nullptr;
  // The block buffers, each its checksum, then its data: the block being sent
  // and the one read ahead. Owned, one allocation, while data goes out.
  uint8_t* transferBuffer = nullptr;
  uint8_t* readAheadBuffer = nullptr;
  BlockReader blockReader;
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  // The run ended because the front end asked for a stop: an outcome of its
  // own, beside the records every end of a failed run leaves.
  bool cancelled = false;
};
