# The desktop, in three libraries of this folder: korvane_platform, the interfaces the rest of
# the program reaches the desktop through (desktop, windows, dialogs, launcher, support window,
# video overlay, window events) with their headless fakes; korvane_desktop, the GTK-free desktop
# logic with the built-in interface embedded at build time; korvane_gtk, its GTK and WebKitGTK
# side. None of them sees a folder but core.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

set(platform_dir ${CMAKE_CURRENT_SOURCE_DIR}/platform)
set(generated_dir ${CMAKE_BINARY_DIR}/generated/platform)

korvane_module(platform USES core SOURCES
  support_window.cpp
  window_events.cpp)

# Build tool: Brotli-compresses a built interface folder into a C++ table.
add_executable(korvane-ui-embed ${platform_dir}/ui_embed.cpp ${platform_dir}/shell_script.cpp)
target_link_libraries(korvane-ui-embed PRIVATE korvane_platform PkgConfig::BROTLI korvane_warnings)

# The interface from web/, built with npm when its sources change.
set(web_dir ${CMAKE_SOURCE_DIR}/web)
find_program(NPM npm REQUIRED)
file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${web_dir}/src/* ${web_dir}/public/*)
file(GLOB web_top CONFIGURE_DEPENDS ${web_dir}/*.json ${web_dir}/*.ts ${web_dir}/*.js ${web_dir}/*.html)
set(ui_dir ${web_dir}/dist)
set(ui_deps ${CMAKE_BINARY_DIR}/web-dist.stamp)
add_custom_command(
  OUTPUT ${ui_deps}
  COMMAND ${NPM} run build
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_deps}
  WORKING_DIRECTORY ${web_dir}
  DEPENDS ${web_sources} ${web_top}
  COMMENT "Building the interface (npm run build)"
  VERBATIM)
add_custom_command(
  OUTPUT ${generated_dir}/ui_assets_data.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${generated_dir}
  COMMAND korvane-ui-embed ${ui_dir} ${generated_dir}/ui_assets_data.cpp
  DEPENDS korvane-ui-embed ${ui_deps}
  COMMENT "Embedding the interface from ${ui_dir}"
  VERBATIM)

korvane_module(platform TARGET korvane_desktop USES core SOURCES
  app_context.cpp
  asset_scope.cpp
  bridge.cpp
  content_policy.cpp
  gio_launcher.cpp
  painting.cpp
  shell_script.cpp
  ui_assets.cpp
  ui_scheme.cpp
  ${generated_dir}/ui_assets_data.cpp
  LIBS korvane_platform PkgConfig::BROTLI)

korvane_module(platform TARGET korvane_gtk USES core SOURCES
  gtk_file_picker.cpp
  gtk_main_window.cpp
  gtk_message_box.cpp
  gtk_page_features.cpp
  gtk_shell.cpp
  gtk_support_window.cpp
  LIBS korvane_desktop PkgConfig::WEBKIT)
