#pragma once
// The serial route: a pseudo-terminal whose slave a Wine prefix sees as
// \\.\WCEUSBSH0NN through the link dosdevices/wceusbsh0NN.
#include <string>

#include "tools/virtual-phone/phone_link.h"

class SerialRoute : public PhoneLink {
 public:
  SerialRoute() = default;
  SerialRoute(const SerialRoute&) = delete;
  SerialRoute& operator=(const SerialRoute&) = delete;
  ~SerialRoute() override;

  bool Create(const std::string& prefix, int number, std::string& error);

  // Removes the link if it still names this pseudo-terminal.
  void RemoveLink();

  const std::string& LinkPath() const { return linkPath_; }
  const std::string& SlavePath() const { return slavePath_; }
  const std::string& DeviceName() const { return deviceName_; }

  int Fd() const override { return master_; }
  void Finish() override;
  void HangUp() override;

 private:
  int master_ = -1;
  // Held for the whole life: once every slave descriptor is closed (the
  // installer's probe opens and closes the port), master reads fail with EIO.
  int slave_ = -1;
  std::string linkPath_;
  std::string slavePath_;
  std::string deviceName_;
};
