#pragma once
// The serial route: a pseudo-terminal whose slave is presented through a
// symbolic link, either in a Wine prefix as dosdevices/wceusbsh0NN (seen by
// Windows programs as \\.\WCEUSBSH0NN) or at any path the caller chose.
#include <string>

#include "tools/virtual-phone/phone_link.h"

class SerialRoute : public PhoneLink {
 public:
  SerialRoute() = default;
  SerialRoute(const SerialRoute&) = delete;
  SerialRoute& operator=(const SerialRoute&) = delete;
  ~SerialRoute() override;

  bool CreateInPrefix(const std::string& prefix, int number, std::string& error);
  bool CreateAt(const std::string& linkPath, std::string& error);

  // Removes the link if it still names this pseudo-terminal.
  void RemoveLink();

  const std::string& LinkPath() const { return linkPath_; }
  const std::string& SlavePath() const { return slavePath_; }
  // \\.\WCEUSBSH0NN in a prefix; empty for a link at a chosen path.
  const std::string& DeviceName() const { return deviceName_; }

  int Fd() const override { return master_; }
  void Finish() override;
  void HangUp() override;

 private:
  bool OpenTerminal(std::string& error);
  bool Link(const std::string& path, const char* instead, std::string& error);

  int master_ = -1;
  // Held for the whole life: once every slave descriptor is closed (the
  // installer's probe opens and closes the port), master reads fail with EIO.
  int slave_ = -1;
  std::string linkPath_;
  std::string slavePath_;
  std::string deviceName_;
};
