# The window application `quorvane`: the GTK/WebKitGTK shell under src/shell/linux,
# src/shell/main.cpp and the asset table generated from the page build (web/dist). Without web/dist the
# table holds one document saying the page was not built, so the native build never fails for it;
# `make run` and `make test` build the page first.

pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(quorvane_core PUBLIC PkgConfig::BROTLIDEC)
if(TARGET quorvane_tests)
  # The asset tests compress their own small tables.
  target_link_libraries(quorvane_tests PRIVATE PkgConfig::BROTLIENC)
endif()

add_executable(quorvane-asset-pack ${CMAKE_SOURCE_DIR}/tools/asset-pack/main.cpp)
target_link_libraries(quorvane-asset-pack PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

set(QUORVANE_WEB_DIST ${CMAKE_SOURCE_DIR}/web/dist)
# Re-globbed on every build: a new page build (new hashed names) regenerates the table.
file(GLOB_RECURSE QUORVANE_WEB_DIST_FILES CONFIGURE_DEPENDS ${QUORVANE_WEB_DIST}/*)
set(QUORVANE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${QUORVANE_ASSETS_CPP}
  COMMAND quorvane-asset-pack ${QUORVANE_WEB_DIST} ${QUORVANE_ASSETS_CPP}
  DEPENDS quorvane-asset-pack ${QUORVANE_WEB_DIST_FILES}
  COMMENT "Compressing the page build into the asset table"
  VERBATIM)

# The window start-up benchmark speaks WebDriver over loopback HTTP.
if(TARGET window_startup_bench)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(window_startup_bench PRIVATE PkgConfig::CPP_HTTPLIB)
endif()

pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR IMPORTED_TARGET ayatana-appindicator3-0.1)
if(NOT (GTK3_FOUND AND WEBKITGTK_FOUND AND APPINDICATOR_FOUND))
  message(WARNING "GTK 3, WebKitGTK 4.1 or libayatana-appindicator3 missing (scripts/setup.sh installs them): "
                  "the window application `quorvane` is not built")
  return()
endif()

file(GLOB QUORVANE_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/linux/*.cpp)
add_executable(quorvane ${CMAKE_SOURCE_DIR}/src/shell/main.cpp ${QUORVANE_SHELL_SOURCES} ${QUORVANE_ASSETS_CPP})
target_link_libraries(quorvane PRIVATE quorvane_core PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::APPINDICATOR)
set_source_files_properties(${QUORVANE_ASSETS_CPP} PROPERTIES SKIP_PRECOMPILE_HEADERS ON COMPILE_OPTIONS "-O0;-g0")

# The real window is checked by tests/window/window_e2e.mjs, which scripts/run-tests.sh runs under
# xvfb-run after CTest, counting each of its checks.

# The bare WebKitGTK window the window start-up benchmark measures the application against.
if(TARGET window_startup_bench)
  add_executable(bare_window ${CMAKE_SOURCE_DIR}/bench/bare_window.cpp)
  target_link_libraries(bare_window PRIVATE PkgConfig::GTK3 PkgConfig::WEBKITGTK)
endif()
