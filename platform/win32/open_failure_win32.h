#pragma once
// Why a device the user named did not open, in one phrase for people: its
// name and the system's own words.
#include <string>

class SerialTransport;
class WinUsbTransport;

// Empty when the last Open found nothing to say (it opened, or never tried).
std::string SerialOpenFailure(const SerialTransport& port, const std::wstring& name);
std::string WinUsbOpenFailure(const WinUsbTransport& port, const std::wstring& path);
