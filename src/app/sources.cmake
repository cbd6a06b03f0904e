# The programs: korvane (the desktop application: the GTK desktop, the preview's overlay and the
# command dispatcher, wired by the setup step) and korvane-call (one command, headless).
korvane_module(app USES shell platform preview media SOURCES
  setup.cpp)

add_executable(korvane app/korvane.cpp)
target_link_libraries(korvane PRIVATE korvane_app korvane_gtk korvane_preview_gtk korvane_warnings)
set_target_properties(korvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_executable(korvane-call app/korvane_call.cpp)
target_link_libraries(korvane-call PRIVATE korvane_shell korvane_warnings)
set_target_properties(korvane-call PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

install(TARGETS korvane korvane-call RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
