# Drivers over independent FidoNet software for the peer tests. The husky
# libraries are looked for at $ZEB_HUSKY, then beside the source tree, then
# in the shared folder; without them the driver is not built and the peer
# tests skip.
set(ZEB_HUSKY_DIR "")
foreach(dir "$ENV{ZEB_HUSKY}" "${CMAKE_SOURCE_DIR}/../shared/peers/husky" "/work/shared/peers/husky")
  if(NOT ZEB_HUSKY_DIR AND NOT dir STREQUAL "" AND EXISTS "${dir}/lib/libsmapi.a"
     AND EXISTS "${dir}/lib/libhusky.a" AND EXISTS "${dir}/include/smapi/msgapi.h")
    get_filename_component(ZEB_HUSKY_DIR "${dir}" ABSOLUTE)
  endif()
endforeach()

set(ZEB_SMAPI_DRIVER "")
if(ZEB_HUSKY_DIR)
  enable_language(C)
  add_executable(smapi_driver ${CMAKE_CURRENT_LIST_DIR}/smapi_driver.c)
  set_target_properties(smapi_driver PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
  target_include_directories(smapi_driver SYSTEM PRIVATE ${ZEB_HUSKY_DIR}/include ${ZEB_HUSKY_DIR}/include/smapi)
  target_link_libraries(smapi_driver PRIVATE ${ZEB_HUSKY_DIR}/lib/libsmapi.a ${ZEB_HUSKY_DIR}/lib/libhusky.a)
  # The peer is not ours to check: its own leaks and tricks must not end the
  # driver in a sanitizer build.
  target_compile_options(smapi_driver PRIVATE -fno-sanitize=all)
  target_link_options(smapi_driver PRIVATE -fno-sanitize=all)
  set(ZEB_SMAPI_DRIVER $<TARGET_FILE:smapi_driver>)
endif()

# A writer over the library, for the tests and scripts of writers beside
# each other and beside a tosser.
add_executable(zebpost ${CMAKE_CURRENT_LIST_DIR}/zebpost.cpp)
target_link_libraries(zebpost PRIVATE msgbase)

if(TARGET smapi_peer_test)
  target_compile_definitions(smapi_peer_test PRIVATE ZEB_SMAPI_DRIVER="${ZEB_SMAPI_DRIVER}"
                                                     ZEB_HUSKY_DIR="${ZEB_HUSKY_DIR}"
                                                     ZEB_ZEBPOST="$<TARGET_FILE:zebpost>")
  add_dependencies(smapi_peer_test zebpost)
  if(TARGET smapi_driver)
    add_dependencies(smapi_peer_test smapi_driver)
  endif()
endif()

# Readers side by side, then a tosser among them (the tossing part only when
# hpt is there).
if(TARGET zebscan AND TARGET zebdemo)
  add_test(NAME peers_concurrency
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/concurrency.sh $<TARGET_FILE:zebscan> $<TARGET_FILE:zebdemo>
                   "${ZEB_HUSKY_DIR}")
  set_tests_properties(peers_concurrency PROPERTIES TIMEOUT 300)
endif()

# Sender and subject decoded by their charset, also in messages smapi wrote.
if(TARGET zebcharset_test)
  target_compile_definitions(zebcharset_test PRIVATE ZEB_SMAPI_DRIVER="${ZEB_SMAPI_DRIVER}")
  if(TARGET smapi_driver)
    add_dependencies(zebcharset_test smapi_driver)
  endif()
endif()

# The same table of charsets tossed by hpt into all three formats, read
# back through zebscan's JSON (skipped without hpt).
if(TARGET zebscan)
  add_test(NAME peers_charset_hpt
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/charset_hpt.sh $<TARGET_FILE:zebscan> "${ZEB_HUSKY_DIR}")
  set_tests_properties(peers_charset_hpt PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# A tosser's lock held for a while, for the tests of counts beside it.
add_executable(lockhold ${CMAKE_CURRENT_LIST_DIR}/lockhold.cpp)

# A reader stopped inside each step of a count while the tosser tosses.
add_executable(countstop ${CMAKE_CURRENT_LIST_DIR}/countstop.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/forwardingstream.cpp)
target_include_directories(countstop PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(countstop PRIVATE zebcore msgbase)
if(ZEB_HUSKY_DIR)
  add_test(NAME peers_stopped_reader
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/stopped_reader.sh $<TARGET_FILE:countstop> "${ZEB_HUSKY_DIR}")
  set_tests_properties(peers_stopped_reader PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
