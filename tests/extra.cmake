# The tests that run the companion programs need them built first.
foreach(t zebscan_test crashmail_test)
  if(TARGET ${t} AND TARGET zebscan AND TARGET zebdemo)
    add_dependencies(${t} zebscan zebdemo)
  endif()
endforeach()
