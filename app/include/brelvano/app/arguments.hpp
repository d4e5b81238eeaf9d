#pragma once
// The arguments the process was started with: recorded once by the entry point, read by
// the wiring (automation) and by a restart in place, which starts the program again with
// them.
#include <string>
#include <vector>

namespace brelvano::app {

const std::vector<std::string>& original_arguments();
void set_original_arguments(int argc, char** argv);

}  // namespace brelvano::app
