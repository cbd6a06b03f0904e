korvane_test(media_tests
  SOURCES media_server_test.cpp play_url_test.cpp media_cache_test.cpp cover_still_test.cpp
  LIBS korvane_shell)
