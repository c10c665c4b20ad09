#pragma once
// The whole installation, from flash.cfg to the boot loader's last verdict, on
// the calling thread. The front end and the system's services come in from
// outside; the sequence is the same for every front end.
#include <string>

#include "engine/install_session.h"

// Reads flash.cfg into the session's table, for a caller that loads it
// before the session runs (settings.layoutLoaded); false with the failure
// recorded. The front end is not told.
bool LoadSessionLayout(InstallSession& session);

// Loads the layout, connects, sends the layout and every partition and reads
// the final verdict. Every failure is recorded before the front end hears of
// it; true on success.
bool RunInstallSequence(InstallSession& session);

// The block buffers and the thread that reads ahead, which SendPartition
// needs; false, recorded, when either cannot be had. EndTransfer gives both up
// and may be called whether or not PrepareTransfer succeeded.
bool PrepareTransfer(InstallSession& session);
// After a run: stops and joins the link's reader and gives up the block
// buffers and their thread, as the session's end does, for a front end that
// keeps the session for its records. The wizard never calls it: its reader
// reads on after a failure, as the installer's always did.
void EndSession(InstallSession& session);
void EndTransfer(InstallSession& session);

// The boot tool's two words before connecting, the transport opened within its
// tries, the reader, and "STR!" answered by "RDY!". Records nothing itself;
// on failure cause says which step failed and why.
bool ConnectDevice(InstallSession& session, std::string& cause);
