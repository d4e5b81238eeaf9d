#pragma once

#include <string>

namespace brelvano::compositor {

// `what`, followed by the calling thread's last EGL error code.
std::string egl_error_text(const char* what);

}  // namespace brelvano::compositor
