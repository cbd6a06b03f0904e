# The desktop: the built-in interface embedded at build time, the GTK-free shell logic
# (korvane_desktop), its GTK and WebKitGTK side (korvane_gtk) and the application `korvane`.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

set(platform_dir ${CMAKE_CURRENT_SOURCE_DIR}/platform)
set(generated_dir ${CMAKE_BINARY_DIR}/generated/platform)

# Build tool: Brotli-compresses a built interface folder into a C++ table.
add_executable(korvane-ui-embed ${platform_dir}/ui_embed.cpp ${platform_dir}/shell_script.cpp)
target_link_libraries(korvane-ui-embed PRIVATE korvane_core PkgConfig::BROTLI korvane_warnings)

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

add_library(korvane_desktop STATIC
  ${platform_dir}/app_context.cpp
  ${platform_dir}/asset_scope.cpp
  ${platform_dir}/bridge.cpp
  ${platform_dir}/content_policy.cpp
  ${platform_dir}/gio_launcher.cpp
  ${platform_dir}/painting.cpp
  ${platform_dir}/shell_script.cpp
  ${platform_dir}/ui_assets.cpp
  ${platform_dir}/ui_scheme.cpp
  ${platform_dir}/window_events.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/app/setup.cpp
  ${generated_dir}/ui_assets_data.cpp
)
target_link_libraries(korvane_desktop PUBLIC korvane_commands PkgConfig::BROTLI PRIVATE korvane_warnings)

add_library(korvane_gtk STATIC
  ${platform_dir}/gtk_file_picker.cpp
  ${platform_dir}/gtk_main_window.cpp
  ${platform_dir}/gtk_page_features.cpp
  ${platform_dir}/gtk_shell.cpp
  ${platform_dir}/gtk_support_window.cpp
)
target_link_libraries(korvane_gtk PUBLIC korvane_desktop korvane_preview_gtk PkgConfig::WEBKIT PRIVATE korvane_warnings)

add_executable(korvane ${CMAKE_CURRENT_SOURCE_DIR}/app/korvane.cpp)
target_link_libraries(korvane PRIVATE korvane_gtk korvane_warnings)
set_target_properties(korvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
