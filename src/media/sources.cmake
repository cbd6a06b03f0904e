# The local media server, play URLs, the media cache and cover stills. Boost.Beast (headers of
# libboost-dev) reads and writes the HTTP messages; libcurl downloads.
if(NOT TARGET PkgConfig::CURL)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
endif()
list(APPEND KORVANE_COMMAND_SOURCES
  media/codec_probe.cpp
  media/cover_still.cpp
  media/curl_handle.cpp
  media/download.cpp
  media/media_cache.cpp
  media/media_server.cpp
  media/play_url.cpp
  media/serving_policy.cpp
  media/transcode_stream.cpp
  media/transcoder.cpp
)
list(APPEND KORVANE_COMMAND_LIBS PkgConfig::CURL)
