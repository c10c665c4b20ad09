#pragma once
// The five pages of the installer and the loop that shows them in turn.
#include <windows.h>

#include <cstdint>
#include <string>

#include "engine/install_progress.h"
#include "ui/wizard.h"

constexpr UINT_PTR BOUNCE_TIMER_ID = 291;
constexpr UINT BOUNCE_INTERVAL_MS = 100;
constexpr uint32_t BOUNCE_MAXIMUM = 1000;

class NotesPage : public WizardPage {
 public:
  NotesPage() : WizardPage(IDD_NOTES) {}
  void OnInit() override;
  void OnNext() override;
};

class ReadmePage : public WizardPage {
 public:
  ReadmePage() : WizardPage(IDD_README) {}
  void OnInit() override;
  void OnNext() override;
  bool HandleMessage(INT_PTR& result, UINT message, WPARAM wParam, LPARAM lParam) override;

  bool layoutReported = false;
  bool layoutLoaded = false;

 private:
  void MakeNextTheDefault();
};

class ConnectPage : public WizardPage {
 public:
  ConnectPage() : WizardPage(IDD_CONNECT) {}
  void OnInit() override;
  bool HandleMessage(INT_PTR& result, UINT message, WPARAM wParam, LPARAM lParam) override;
};

class ProgressPage : public WizardPage {
 public:
  ProgressPage() : WizardPage(IDD_PROGRESS) {}
  void OnInit() override;
  void OnNext() override;
  bool HandleMessage(INT_PTR& result, UINT message, WPARAM wParam, LPARAM lParam) override;

  uint32_t bounceMaximum = 0;
  uint32_t bouncePosition = 0;
  bool bounceRising = false;

 private:
  // The line under the bar, from what the worker has published.
  void ShowProgressLine();
};

class ResultPage : public WizardPage {
 public:
  ResultPage() : WizardPage(IDD_RESULT) {}
  void OnInit() override;
  void OnNext() override;
};

// Places of the lines the pages add to their templates, in dialog units.
constexpr DialogRect PROGRESS_LINE_PLACE = {31, 174, 336, 12};
// The log's field: two lines beside the buttons, on the band at the foot.
constexpr DialogRect LOG_LINE_PLACE = {8, 215, 256, 20};

// The result page's line under the text: where the installation's log is.
std::wstring LogLineText(const wchar_t* logPath);

// The totals the wizard's log ends with, as orlix-flash's does: after a
// success, or once any block was accepted; empty otherwise.
std::string LogTotalsText(const InstallProgress& progress, bool success);

// Shows the pages from the release notes on until the user leaves; returns 1.
int RunWizard();

// A new page object for state, or null for WIZARD_EXIT, any other value, or
// when memory is short.
WizardPage* CreatePage(int32_t state);

// Reads Readme.txt from the current directory into a zero-terminated buffer
// that the caller releases with free(), also when the result is 0. Returns the
// number of bytes read; 0 when there is nothing to show.
uint32_t ReadReadmeFile(char** buffer);

extern const wchar_t ReleaseNotes[];
