#pragma once
// orlix-flash from its arguments to its exit status.
#include <string>
#include <vector>

// arguments: UTF-8, without the program's own name.
int RunOrlixFlash(const std::vector<std::string>& arguments);
