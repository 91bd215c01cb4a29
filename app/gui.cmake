# The Qt user interface and the program entry. The forms form the library
# zebgui so that the QtTest programs link exactly what the program runs.
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus Test)

add_library(zebgui STATIC
  zebicons.cpp zebicons.h
  zebtray.cpp zebtray.h
  zebshower.cpp zebshower.h
  zeb1.cpp zeb1.h
  zeb2.cpp zeb2.h
  zebnotify.cpp zebnotify.h
)
set_target_properties(zebgui PROPERTIES AUTOMOC ON)
target_include_directories(zebgui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zebgui PUBLIC zebcore Qt6::Widgets Qt6::DBus)

add_executable(zeb main.cpp)
set_target_properties(zeb PROPERTIES
  AUTOMOC ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(zeb PRIVATE zebgui)
