#pragma once
// The page tests' install worker: it only tells that it was started and which
// page was current then; the tests send the worker's messages themselves.
#include <windows.h>

extern HANDLE FakeWorkerStarted;  // manual-reset, created by the tests
extern HWND FakeWorkerSawPage;
