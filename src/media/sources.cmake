# The local media server, play URLs, the media cache and cover stills. Boost.Beast (headers of
# libboost-dev) reads and writes the HTTP messages; libcurl downloads.
if(NOT TARGET PkgConfig::CURL)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
endif()
korvane_module(media USES store SOURCES
  codec_probe.cpp
  cover_still.cpp
  curl_handle.cpp
  download.cpp
  media_cache.cpp
  media_server.cpp
  play_url.cpp
  preview_cache.cpp
  serving_policy.cpp
  transcode_stream.cpp
  transcoder.cpp
  LIBS PkgConfig::CURL)
