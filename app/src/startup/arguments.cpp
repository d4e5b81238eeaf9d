#include "brelvano/app/arguments.hpp"

namespace brelvano::app {
namespace {

// Process-wide and never freed: detached threads may outlive the loop.
std::vector<std::string>* g_arguments = new std::vector<std::string>();

}  // namespace

const std::vector<std::string>& original_arguments() { return *g_arguments; }

void set_original_arguments(int argc, char** argv) { g_arguments->assign(argv, argv + argc); }

}  // namespace brelvano::app
