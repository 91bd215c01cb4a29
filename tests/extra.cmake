# The tests that run the companion programs need them built first.
foreach(t zebscan_test crashmail_test)
  if(TARGET ${t} AND TARGET zebscan AND TARGET zebdemo)
    add_dependencies(${t} zebscan zebdemo)
  endif()
endforeach()
if(TARGET zebimport_test AND TARGET zebimport AND TARGET zebscan)
  add_dependencies(zebimport_test zebimport zebscan)
endif()
