korvane_test(relay_tests
  SOURCES url_host_test.cpp http_relay_test.cpp local_files_test.cpp cloud_media_test.cpp
  LIBS korvane_shell)
