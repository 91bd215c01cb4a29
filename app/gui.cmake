# The Qt user interface and the program entry. The forms form the library
# zebgui so that the QtTest programs link exactly what the program runs.
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus Test)

add_library(zebgui STATIC
  zebicons.cpp zebicons.h
  zebbox.cpp zebbox.h
  zebtray.cpp zebtray.h
  zebshower.cpp zebshower.h
  zeb1.cpp zeb1.h
  zeb2.cpp zeb2.h
  zebdesktop.cpp zebdesktop.h
  zebnotify.cpp zebnotify.h
)
set_target_properties(zebgui PROPERTIES AUTOMOC ON)
target_include_directories(zebgui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zebgui PUBLIC zebcore Qt6::Widgets Qt6::DBus)
# X11: moving a window to the current desktop is asked of the window
# manager directly (libxcb1-dev); without it that one request is skipped.
find_library(ZEB_XCB_LIBRARY xcb)
find_path(ZEB_XCB_INCLUDE xcb/xcb.h)
if(ZEB_XCB_LIBRARY AND ZEB_XCB_INCLUDE)
  target_compile_definitions(zebgui PRIVATE ZEB_HAVE_XCB)
  target_include_directories(zebgui PRIVATE ${ZEB_XCB_INCLUDE})
  target_link_libraries(zebgui PRIVATE ${ZEB_XCB_LIBRARY})
endif()

add_executable(zeb main.cpp)
set_target_properties(zeb PROPERTIES
  AUTOMOC ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(zeb PRIVATE zebgui)
