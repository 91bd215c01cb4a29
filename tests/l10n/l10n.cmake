# The catalogs of the tray's languages: every source text translated in
# each, with all plural forms, placeholders kept and accelerators unique
# (check_translations.sh refreshes copies from the sources first); and the
# checker itself against a small catalog holding each fault once.
if(NOT TARGET zebgui)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Core LinguistTools)

add_executable(tscheck ${CMAKE_CURRENT_LIST_DIR}/tscheck.cpp)
target_link_libraries(tscheck PRIVATE Qt6::Core)

add_test(NAME translations
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_translations.sh $<TARGET_FILE:Qt6::lupdate> $<TARGET_FILE:tscheck>
          ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/ts-check ${ZEB_TS_FILES})
set_tests_properties(translations PROPERTIES TIMEOUT 120)

add_test(NAME translations_checker
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tscheck_faults.sh $<TARGET_FILE:tscheck> ${CMAKE_CURRENT_LIST_DIR}/data)
set_tests_properties(translations_checker PROPERTIES TIMEOUT 60)
