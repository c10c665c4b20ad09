#pragma once
// The services of the system the tests run on, for tests that are the same on
// every system.
#ifdef _WIN32
#include "platform/win32/clock_win32.h"
#include "platform/win32/data_file_win32.h"
#include "platform/win32/link_threads_win32.h"
using SystemClock = Win32Clock;
using SystemDataFile = Win32DataFile;
using SystemLinkThreads = Win32LinkThreads;
#else
#include "platform/posix/clock_posix.h"
#include "platform/posix/data_file_posix.h"
#include "platform/posix/link_threads_posix.h"
using SystemClock = PosixClock;
using SystemDataFile = PosixDataFile;
using SystemLinkThreads = PosixLinkThreads;
#endif
