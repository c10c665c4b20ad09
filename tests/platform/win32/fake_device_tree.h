#pragma once
// A device tree of a test's own behind the calls of DeviceTreeApi: devices
// with their instance ids, parents, names, driver service, port name and, for
// a WinUSB interface of the boot loader's GUID, its path. It counts the sets
// and keys it hands out and those given back.
#include <string>
#include <vector>

#include "platform/win32/device_tree_api.h"

namespace fake_tree {

struct Device {
  std::wstring instanceId;
  std::wstring parentId;  // empty: a root of the tree
  std::wstring service;
  std::wstring portName;  // the PortName value of its hardware key; empty: none
  std::wstring friendlyName;
  std::wstring description;
  std::wstring manufacturer;
  std::wstring interfacePath;  // the boot loader's interface; empty: none
};

struct Tree {
  std::vector<Device> devices;
  int setsOpen = 0;
  int keysOpen = 0;
};

// The table over tree, which stays the one read until the next call.
DeviceTreeApi ApiOver(Tree& tree);

}  // namespace fake_tree
