#include "engine/layout_files.h"

const char* SpecialDataPathProblem(DataPathKind kind) {
  switch (kind) {
    case DataPathKind::NAMED_PIPE:
      return "is a named pipe, not a file";
    case DataPathKind::CHARACTER_DEVICE:
      return "is a character device, not a file";
    case DataPathKind::BLOCK_DEVICE:
      return "is a block device, not a file";
    case DataPathKind::SOCKET:
      return "is a socket, not a file";
    case DataPathKind::OTHER:
      return "is not a regular file";
    case DataPathKind::MISSING:
    case DataPathKind::DIRECTORY:
    case DataPathKind::FILE:
      break;
  }
  return nullptr;
}
