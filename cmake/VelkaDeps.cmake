# Debian packages the core and its tests build against.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCSC REQUIRED IMPORTED_TARGET libpcsclite)

# Debian's TinyXML ships no pkg-config or CMake file.
find_path(TINYXML_INCLUDE_DIR tinyxml.h)
find_library(TINYXML_LIBRARY tinyxml)
if(NOT TINYXML_INCLUDE_DIR OR NOT TINYXML_LIBRARY)
  message(FATAL_ERROR "TinyXML (tinyxml.h, libtinyxml) not found: install libtinyxml-dev")
endif()
add_library(velka_tinyxml INTERFACE)
target_include_directories(velka_tinyxml INTERFACE ${TINYXML_INCLUDE_DIR})
target_link_libraries(velka_tinyxml INTERFACE ${TINYXML_LIBRARY})
