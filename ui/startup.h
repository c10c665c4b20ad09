#pragma once
// Start-up of the program: the single-instance rule, the shared state of the
// pages and the worker, and the wizard.

// One-time set-up of the user interface, before anything is shown.
void InitApplication();

// Fills AppDirectory with the executable's directory, empty when the module
// path cannot be read whole.
void SetAppDirectory();
