/*
 * Backs tests that repeat one check over all the pages. Each call of make creates a new page,
 * which belongs to the caller until a PageRun takes it over and deletes it.
 */
#pragma once
// The five pages as the tests make them, with the labels each one repaints.
#include <vector>

#include "ui/pages.h"

struct PageKind {
  const char* name;
  WizardPage* (*make)();
  std::vector<int> labels;
};

// Built on the first call and shared afterwards, so the reference stays valid between tests.
inline const std::vector<PageKind>& AllPageKinds() {
  static const std::vector<PageKind> kinds = {
      {"notes", [] { return static_cast<WizardPage*>(new NotesPage); }, {IDC_CREDITS, IDC_HEADING}},
      {"readme",
       [] { return static_cast<WizardPage*>(new ReadmePage); },
       {IDC_CREDITS, IDC_HEADING}},
      {"connect",
       [] { return static_cast<WizardPage*>(new ConnectPage); },
       {IDC_CREDITS, IDC_HEADING, IDC_STATUS_LINE}},
      {"progress",
       [] { return static_cast<WizardPage*>(new ProgressPage); },
       {IDC_CREDITS, IDC_HEADING}},
      {"result",
       [] { return static_cast<WizardPage*>(new ResultPage); },
       {IDC_CREDITS, IDC_HEADING}},
  };
  return kinds;
}
