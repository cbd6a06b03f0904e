pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
list(APPEND KORVANE_COMMAND_SOURCES
  relay/cloud_media.cpp
  relay/http_relay.cpp
  relay/local_files.cpp
  relay/url_host.cpp
)
list(APPEND KORVANE_COMMAND_LIBS PkgConfig::CURL)
