# The compiled configuration's build values. Vendor values are empty by
# default: an empty value leaves that feature inert (no requests are made).
# Release builds pass the real ones with -D.
set(BRELVANO_VERSION "1.0.5" CACHE STRING "The program's version")
set(BRELVANO_USAGE_API_KEY "" CACHE STRING "Usage-statistics project key (empty: inert)")
set(BRELVANO_USAGE_KEY_PREFIX "" CACHE STRING "Usage-statistics project-key prefix, three lower-case letters and _")
set(BRELVANO_USAGE_HOST "" CACHE STRING "Usage-statistics ingestion base URL (empty: the default below)")
set(BRELVANO_USAGE_DEFAULT_HOST "" CACHE STRING "Usage-statistics default ingestion base URL")
set(BRELVANO_UPDATE_ENDPOINT "" CACHE STRING "Update manifest URL (empty: no update checks)")
set(BRELVANO_HELP_URL "" CACHE STRING "Studio's help page, an https URL (empty: no Help button)")
set(BRELVANO_UPDATE_PUBKEY "" CACHE STRING "Update public key, Base64 of a minisign key file (empty: no update checks)")
option(BRELVANO_DEV_SERVER "Load Studio from the development server on loopback port 1420 (never in releases)" OFF)

if(BRELVANO_DEV_SERVER)
  set(BRELVANO_DEV_SERVER_VALUE 1)
else()
  set(BRELVANO_DEV_SERVER_VALUE 0)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/compiled_config_values.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/brelvano/app/compiled_config_values.hpp @ONLY)
target_include_directories(brelvano_app PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

# XInitThreads comes first in main: other threads use Xlib through GDK's display.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(brelvano_app PUBLIC PkgConfig::X11)

# The tests that start the real program need to know where it is.
if(TARGET brelvano_app_x11_tests)
  brelvano_test_paths(brelvano_app_x11_tests BRELVANO_EXECUTABLE "$<TARGET_FILE:brelvano>")
  add_dependencies(brelvano_app_x11_tests brelvano)
endif()
