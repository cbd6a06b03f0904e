if(NOT TARGET PkgConfig::CURL)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
endif()
korvane_module(relay USES store media SOURCES
  cloud_media.cpp
  http_relay.cpp
  local_files.cpp
  url_host.cpp
  LIBS PkgConfig::CURL)
