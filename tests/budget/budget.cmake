# The system-call budgets of one area check, counted under strace: a test,
# because the counts are exact. Not in a sanitizer build, whose run-time
# makes calls of its own.
if(NOT ZEB_SANITIZE)
  add_test(NAME budget_syscalls COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/budget_check.sh $<TARGET_FILE:zebscan>
                                        $<TARGET_FILE:zebleast>)
  set_tests_properties(budget_syscalls PROPERTIES LABELS budget SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
