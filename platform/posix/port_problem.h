#pragma once
// Why a device could not be opened as the phone's port, in the words of the
// system, and whether a later try may still succeed.
#include <string>

enum class PortProblemKind {
  NONE,
  NOT_THERE_YET,   // no such file or device: the phone may still appear
  NO_PERMISSION,   // the user may not open it
  BUSY,            // another program holds it
  NOT_A_TERMINAL,  // a regular file, /dev/null, anything without termios
  FOLDER,          // a folder
  OWN_TERMINAL,    // the terminal this program runs in
  NOT_BULK,        // a USB device without a vendor interface of one bulk pipe each way
  OTHER,           // any other refusal of the system
};

struct PortProblem {
  PortProblemKind kind = PortProblemKind::NONE;
  std::string text;  // "PATH: the system's words"
};

// Only a device that is not there yet may appear at a later try.
inline bool MayAppearLater(PortProblemKind kind) { return kind == PortProblemKind::NOT_THERE_YET; }

// The kind an errno of open() or of the first terminal call means.
PortProblemKind PortProblemOfError(int error);

// The problem for path with the system's words for error.
PortProblem PortProblemFor(const std::string& path, PortProblemKind kind, int error);

// Whether path (followed through links) is the terminal of this program's
// standard input, output or error, or its controlling terminal (/dev/tty).
bool IsOwnTerminal(const std::string& path);
