# zebbench: builds synthetic bases in a temporary folder and prints how much
# time, CPU and how many system calls the area check costs next to a
# baseline that does the least I/O a count needs. A program, not a test.
add_executable(zebbench
  zebbench.cpp
  benchsys.cpp
  benchsys.h
  benchbases.cpp
  benchbases.h
)
target_link_libraries(zebbench PRIVATE zebcore ${CMAKE_DL_LIBS})

# zebleast: the least-I/O count of a whole scan as a program of its own, to
# set beside zebscan under strace, and the maker of the area sets for it.
add_executable(zebleast
  zebleast.cpp
  benchbases.cpp
  benchbases.h
)
target_link_libraries(zebleast PRIVATE zebcore)

# importbench: what one import of a tosser's configuration costs, on a large
# node's configuration and on hostile ones. A program, not a test.
add_executable(importbench importbench.cpp)
target_link_libraries(importbench PRIVATE zebcore)
# zebpersonal: what counting the mail to the user (UserName) adds to one
# area check, in system calls and time, beside the plain count.
add_executable(zebpersonal
  zebpersonal.cpp
  benchsys.cpp
  benchsys.h
  benchbases.cpp
  benchbases.h
)
target_link_libraries(zebpersonal PRIVATE zebcore ${CMAKE_DL_LIBS})
# zebidle: the real tray program at rest (wake-ups and CPU of each thread)
# and the time from a toss to NewMailCommand, beside zebmintray, the least
# Qt tray program; bench/idle.sh runs them on a virtual display.
add_executable(zebidle
  zebidle.cpp
  benchbases.cpp
  benchbases.h
)
target_link_libraries(zebidle PRIVATE zebcore)
if(TARGET zebgui)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(zebmintray zebmintray.cpp)
  target_link_libraries(zebmintray PRIVATE Qt6::Widgets)
endif()
# zebsparse: one area check over a sparse Squish index just under 2 GiB and
# one beyond: count, time and peak memory. A program, not a test.
add_executable(zebsparse zebsparse.cpp benchbases.cpp benchbases.h)
target_link_libraries(zebsparse PRIVATE zebcore)
# zebmemory: the memory each watched area costs in the tray, zebscan
# --follow and a one-shot zebscan, for sets of 600 to 1,491,306 areas.
add_executable(zebmemory
  zebmemory.cpp
  benchbases.cpp
  benchbases.h
)
target_link_libraries(zebmemory PRIVATE zebcore)
# zebfloor: the least work the counts of a scan need, written apart from
# the library; the yardstick of zebbench's goals.
add_executable(zebfloor zebfloor.cpp)
