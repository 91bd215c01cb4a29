# Registers the replay of every fuzz corpus as a CTest test. Included by
# tests/CMakeLists.txt; makes the replay programs itself when fuzz/ was not
# added as a subdirectory.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
zeb_fuzz_replay_programs()
zeb_fuzz_seed_program()
zeb_fuzz_config_dict()
foreach(t ${ZEB_FUZZ_TARGETS})
  if(IS_DIRECTORY ${ZEB_FUZZ_DIR}/corpus/${t})
    add_test(NAME fuzz_replay_${t} COMMAND fuzz_${t}_replay ${ZEB_FUZZ_DIR}/corpus/${t})
    set_tests_properties(fuzz_replay_${t} PROPERTIES TIMEOUT 300)
  endif()
endforeach()

# The test of the in-memory file set itself needs the fuzz support library.
if(TARGET robust_memfiles_test)
  target_link_libraries(robust_memfiles_test PRIVATE zebfuzzreplaysupport)
endif()
