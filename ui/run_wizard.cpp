/*
 * Runs the wizard as a loop over modal dialogs, in which the value a page ends with selects the
 * next one. Each page object lives for just one dialog, so nothing kept in it reaches the next
 * page.
 */
#include <new>

#include "ui/app_state.h"
#include "ui/pages.h"

WizardPage* CreatePage(int32_t state) {
  switch (state) {
    case WIZARD_NOTES:
      return new (std::nothrow) NotesPage;
    case WIZARD_CONNECT:
      return new (std::nothrow) ConnectPage;
    case WIZARD_README:
      return new (std::nothrow) ReadmePage;
    case WIZARD_RESULT:
      return new (std::nothrow) ResultPage;
    case WIZARD_PROGRESS:
      return new (std::nothrow) ProgressPage;
  }
  return nullptr;
}

int RunWizard() {
  int32_t state = WIZARD_NOTES;
  while (state != WIZARD_EXIT) {
    WizardPage* page = CreatePage(state);
    // A page that cannot be made or shown ends the wizard: nothing else can
    // follow from it.
    if (page == nullptr) break;
    INT_PTR next = DialogBoxParamW(AppInstance, MAKEINTRESOURCEW(page->dialogId), nullptr,
                                   PageDialogProc, reinterpret_cast<LPARAM>(page));
    delete page;
    // DialogBoxParamW returns -1 on failure, which falls outside the range and becomes
    // WIZARD_EXIT. The check needs WIZARD_NOTES to stay the lowest state and WIZARD_EXIT the
    // highest.
    state =
        (next >= WIZARD_NOTES && next <= WIZARD_EXIT) ? static_cast<int32_t>(next) : WIZARD_EXIT;
  }
  return 1;
}
