# Tests of the install rules, the desktop entry, the manual pages and the
# Debian package. Each is a shell script that exits 77 (a skip) when the
# tool it needs is missing.
set(zeb_pkg_dir ${CMAKE_CURRENT_LIST_DIR})
if(NOT DEFINED ZEB_INSTALL_COMPLETE)
  set(ZEB_INSTALL_COMPLETE OFF)
endif()

function(zeb_add_packaging_test name script)
  add_test(NAME packaging_${name} COMMAND sh ${zeb_pkg_dir}/${script} ${ARGN})
  set_tests_properties(packaging_${name} PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS packaging)
endfunction()

zeb_add_packaging_test(desktop_entry desktop_entry.sh ${CMAKE_SOURCE_DIR}/packaging/zeb.desktop)
zeb_add_packaging_test(man_pages man_pages.sh ${ZEB_MAN_PAGE_FILES})
zeb_add_packaging_test(install_layout install_layout.sh
  ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${zeb_pkg_dir}/installed-files.txt ${ZEB_INSTALL_COMPLETE})
zeb_add_packaging_test(menu_screenshot menu_screenshot.sh
  ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/packaging/zeb-menu.png ${ZEB_INSTALL_COMPLETE})
zeb_add_packaging_test(deb_package deb_package.sh
  ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR} ${zeb_pkg_dir}/installed-files.txt ${ZEB_INSTALL_COMPLETE}
  ${PROJECT_VERSION})
zeb_add_packaging_test(deb_lintian deb_lintian.sh
  ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR} ${ZEB_INSTALL_COMPLETE})

# Installing from the build folder (cmake --install, and cpack's own
# install step) rewrites install_manifest.txt there; one at a time.
set_tests_properties(packaging_install_layout packaging_menu_screenshot
  packaging_deb_package packaging_deb_lintian PROPERTIES RESOURCE_LOCK zeb_build_install)
