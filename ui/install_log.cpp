/*
 * Holds the one log object that worker and pages share.
 */
#include "ui/install_log.h"

Win32InstallLogFile ProcessInstallLog;
