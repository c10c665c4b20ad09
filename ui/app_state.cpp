#include "ui/app_state.h"

const wchar_t AppTitle[] = L"Orlix Android Flasher for Kestrel";
HINSTANCE AppInstance = nullptr;
HICON AppIcon = nullptr;
AnimateWindowFunction AnimateWindowEntry = nullptr;
