# The fuzz targets' sources, shared by the libFuzzer build (fuzz/CMakeLists.txt)
# and the corpus replay programs (fuzz/replay.cmake).
set(ZEB_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZEB_FUZZ_TARGETS squish jam msg config text)
set(ZEB_FUZZ_SUPPORT ${ZEB_FUZZ_DIR}/memfiles.cpp ${ZEB_FUZZ_DIR}/fuzzcommon.cpp)

# One program per target that runs every corpus file once, with whatever
# flags the build has (under -DZEB_SANITIZE=ON: AddressSanitizer and
# UndefinedBehaviorSanitizer).
function(zeb_fuzz_replay_programs)
  if(TARGET zebfuzzreplaysupport)
    return()
  endif()
  add_library(zebfuzzreplaysupport STATIC ${ZEB_FUZZ_SUPPORT})
  target_include_directories(zebfuzzreplaysupport PUBLIC ${ZEB_FUZZ_DIR})
  target_link_libraries(zebfuzzreplaysupport PUBLIC zebcore)
  foreach(t ${ZEB_FUZZ_TARGETS})
    add_executable(fuzz_${t}_replay ${ZEB_FUZZ_DIR}/fuzz_${t}.cpp ${ZEB_FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(fuzz_${t}_replay PRIVATE zebfuzzreplaysupport)
  endforeach()
endfunction()

# The dictionary of the zeb.ctl fuzzer, written at build time from the
# keyword table and the hand-written tokens of dict/config.dict into
# <build>/fuzz-dict/config.dict.
function(zeb_fuzz_config_dict)
  if(TARGET zebfuzzconfigdict)
    return()
  endif()
  add_executable(zebfuzzconfigdict ${ZEB_FUZZ_DIR}/configdict.cpp)
  target_link_libraries(zebfuzzconfigdict PRIVATE zebcore)
  set(out ${CMAKE_BINARY_DIR}/fuzz-dict/config.dict)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz-dict
    COMMAND zebfuzzconfigdict ${ZEB_FUZZ_DIR}/dict/config.dict ${out}
    DEPENDS zebfuzzconfigdict ${ZEB_FUZZ_DIR}/dict/config.dict VERBATIM)
  add_custom_target(zebfuzzdict ALL DEPENDS ${out})
endfunction()

# The seed corpus writer (run by hand: makeseeds fuzz/corpus).
function(zeb_fuzz_seed_program)
  if(NOT TARGET zebfuzzmakeseeds)
    add_executable(zebfuzzmakeseeds ${ZEB_FUZZ_DIR}/makeseeds.cpp)
    target_link_libraries(zebfuzzmakeseeds PRIVATE zebfuzzreplaysupport)
  endif()
endfunction()
