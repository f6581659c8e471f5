# Compiles icons/128x128.png into the executable as the window icon, so the
# window has its icon whether or not the package's icon files are installed.
# The source is written at configure time and only when the bytes change.
set(_tessaro_icon ${CMAKE_SOURCE_DIR}/icons/128x128.png)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tessaro_icon})
file(READ ${_tessaro_icon} _tessaro_icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _tessaro_icon_bytes "${_tessaro_icon_hex}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/window_icon.cpp CONTENT
"// Generated from icons/128x128.png by cmake/window_icon.cmake; do not edit.
#include <span>
namespace tessaro {
namespace {
constexpr unsigned char kIcon[] = {${_tessaro_icon_bytes}};
}  // namespace
std::span<const unsigned char> window_icon_png() { return kIcon; }
}  // namespace tessaro
")
list(APPEND TESSARO_SHELL_SOURCES ${CMAKE_BINARY_DIR}/window_icon.cpp)
