# QtTest programs of the user interface (headless, offscreen platform) and
# the smoke test of the real program under Xvfb with a stand-alone tray.
if(NOT TARGET zebgui)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus Test)

set(ZEB_GUI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
# Qt wants its runtime folder private to the user.
set(ZEB_XDG_RUNTIME ${CMAKE_CURRENT_BINARY_DIR}/gui-xdg-runtime)
file(MAKE_DIRECTORY ${ZEB_XDG_RUNTIME})
file(CHMOD ${ZEB_XDG_RUNTIME} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(zeb_add_qtest name)
  add_executable(${name} ${ZEB_GUI_TEST_DIR}/${name}.cpp ${ZEB_GUI_TEST_DIR}/guitest.h)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${ZEB_GUI_TEST_DIR})
  target_link_libraries(${name} PRIVATE zebgui Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 240
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${ZEB_XDG_RUNTIME};QTEST_FUNCTION_TIMEOUT=60000;LSAN_OPTIONS=suppressions=${ZEB_GUI_TEST_DIR}/lsan.supp;ZEB_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots")
endfunction()

foreach(t zebtray_test zebshower_test zeb1_test zeb2_test zebreload_test zebnotify_test zeblang_test zebbox_test)
  zeb_add_qtest(${t})
endforeach()

# The real program, a real tray, real clicks. Skips (77) where Xvfb, trayer
# or xdotool are missing. Screenshots go to the folder the test prints.
add_test(NAME smoke_tray
  COMMAND sh ${ZEB_GUI_TEST_DIR}/smoke_tray.sh $<TARGET_FILE:zeb> ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(smoke_tray PROPERTIES
  TIMEOUT 240
  SKIP_RETURN_CODE 77
  RESOURCE_LOCK zeb_xvfb
  ENVIRONMENT "XDG_RUNTIME_DIR=${ZEB_XDG_RUNTIME};LSAN_OPTIONS=suppressions=${ZEB_GUI_TEST_DIR}/lsan.supp")

# The virtual display of the smoke tests takes every client, however its
# clients come and go. Skips (77) where Xvfb or the X tools are missing.
add_test(NAME smoke_display COMMAND sh ${ZEB_GUI_TEST_DIR}/smoke_display.sh)
set_tests_properties(smoke_display PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

# The same program under a window manager (openbox): titles as drawn, a
# minimised dialog brought back, Exit with the area editor open, one Zeb per
# folder, no display. Skips (77) where openbox or the X tools are missing.
add_test(NAME smoke_openbox
  COMMAND sh ${ZEB_GUI_TEST_DIR}/smoke_openbox.sh $<TARGET_FILE:zeb> ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(smoke_openbox PROPERTIES
  TIMEOUT 240
  SKIP_RETURN_CODE 77
  RESOURCE_LOCK zeb_xvfb
  ENVIRONMENT "XDG_RUNTIME_DIR=${ZEB_XDG_RUNTIME};LSAN_OPTIONS=suppressions=${ZEB_GUI_TEST_DIR}/lsan.supp")

# Notifications against a real server (dunst on a private bus) and the real
# program; skips (77) where dunst, Xvfb or the bus tools are missing.
add_test(NAME smoke_notify
  COMMAND sh ${ZEB_GUI_TEST_DIR}/smoke_notify.sh $<TARGET_FILE:zebnotify_test> $<TARGET_FILE:zeb>
          ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(smoke_notify PROPERTIES
  TIMEOUT 240
  SKIP_RETURN_CODE 77
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${ZEB_GUI_TEST_DIR}/lsan.supp")

# The real program in a StatusNotifierItem host (xfce4-panel's status tray
# on a private bus); skips (77) where the panel, Xvfb or the tools are
# missing. Screenshots go to the folder the test prints.
add_test(NAME smoke_sni
  COMMAND sh ${ZEB_GUI_TEST_DIR}/smoke_sni.sh $<TARGET_FILE:zeb> ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(smoke_sni PROPERTIES
  TIMEOUT 240
  SKIP_RETURN_CODE 77
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${ZEB_GUI_TEST_DIR}/lsan.supp")

# New mail at once: the real program in a tray with an hour between its
# periodic scans, and the real tosser hpt writing a Squish and a JAM area;
# NewMailCommand must follow each toss within seconds, and a writer that
# never pauses (zebpost) is told of about once a second. Skips (77) where hpt,
# Xvfb, trayer or the X tools are missing.
add_test(NAME smoke_instant
  COMMAND sh ${ZEB_GUI_TEST_DIR}/smoke_instant.sh $<TARGET_FILE:zeb> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(smoke_instant PROPERTIES
  TIMEOUT 240
  SKIP_RETURN_CODE 77
  RESOURCE_LOCK zeb_xvfb
  ENVIRONMENT "XDG_RUNTIME_DIR=${ZEB_XDG_RUNTIME};LSAN_OPTIONS=suppressions=${ZEB_GUI_TEST_DIR}/lsan.supp;ZEB_POST=$<TARGET_FILE:zebpost>")

# zebscan --follow --format waybar as a module of a real waybar under a
# headless sway: it runs as waybar's one child and ends with the bar.
# Skips (77) where sway, waybar or grim are missing.
add_test(NAME smoke_waybar
  COMMAND sh ${ZEB_GUI_TEST_DIR}/smoke_waybar.sh $<TARGET_FILE:zebscan> $<TARGET_FILE:zebdemo>
          ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(smoke_waybar PROPERTIES
  TIMEOUT 120
  SKIP_RETURN_CODE 77
  RESOURCE_LOCK zeb_xvfb)

# The real program in Russian, German and English (C): the notification's
# words on the bus, screenshots of the hint, the menu and the dialogs.
# Skips (77) where dunst, trayer, the X tools or the locales are missing.
add_test(NAME smoke_lang
  COMMAND sh ${ZEB_GUI_TEST_DIR}/smoke_lang.sh $<TARGET_FILE:zeb> ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(smoke_lang PROPERTIES
  TIMEOUT 240
  SKIP_RETURN_CODE 77
  RESOURCE_LOCK zeb_xvfb
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${ZEB_GUI_TEST_DIR}/lsan.supp")

# A writer holding a JAM base's lock while the tray and zebscan --follow
# count it again and again: no error, no false news. Skips (77) where hpt,
# Xvfb, trayer or the X tools are missing.
add_test(NAME smoke_busy
  COMMAND sh ${ZEB_GUI_TEST_DIR}/smoke_busy.sh $<TARGET_FILE:zeb> $<TARGET_FILE:zebscan> $<TARGET_FILE:lockhold>
          ${CMAKE_SOURCE_DIR})
set_tests_properties(smoke_busy PROPERTIES
  TIMEOUT 120
  SKIP_RETURN_CODE 77
  RESOURCE_LOCK zeb_xvfb
  ENVIRONMENT "XDG_RUNTIME_DIR=${ZEB_XDG_RUNTIME};LSAN_OPTIONS=suppressions=${ZEB_GUI_TEST_DIR}/lsan.supp")

# The popup box on Wayland: a layer surface beside waybar under headless
# sway (bar at the top, then at the bottom), the old window under weston.
# Runs the compositors as an ordinary user (made when run as root); skips
# (77) where sway, waybar, grim, wtype, weston or the tools are missing.
# A virtual pointer clicks on the box and beside it, where the protocol's
# description lies beside the layer shell's.
set(zeb_vpointer "")
if(TARGET zebwayland)
  get_filename_component(zeb_wlr_dir ${ZEB_LAYER_SHELL_XML} DIRECTORY)
  find_file(ZEB_VIRTUAL_POINTER_XML wlr-virtual-pointer-unstable-v1.xml PATHS ${zeb_wlr_dir} NO_DEFAULT_PATH)
  if(ZEB_VIRTUAL_POINTER_XML)
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/wayland)
    file(MAKE_DIRECTORY ${gen})
    add_custom_command(OUTPUT ${gen}/wlr-virtual-pointer-unstable-v1-client-protocol.h
      COMMAND ${ZEB_WAYLAND_SCANNER} client-header ${ZEB_VIRTUAL_POINTER_XML} ${gen}/wlr-virtual-pointer-unstable-v1-client-protocol.h
      DEPENDS ${ZEB_VIRTUAL_POINTER_XML} VERBATIM)
    add_custom_command(OUTPUT ${gen}/wlr-virtual-pointer-unstable-v1-protocol.c
      COMMAND ${ZEB_WAYLAND_SCANNER} private-code ${ZEB_VIRTUAL_POINTER_XML} ${gen}/wlr-virtual-pointer-unstable-v1-protocol.c
      DEPENDS ${ZEB_VIRTUAL_POINTER_XML} VERBATIM)
    add_executable(zebvpointer ${ZEB_GUI_TEST_DIR}/zebvpointer.cpp
      ${gen}/wlr-virtual-pointer-unstable-v1-protocol.c ${gen}/wlr-virtual-pointer-unstable-v1-client-protocol.h)
    target_include_directories(zebvpointer PRIVATE ${gen})
    target_link_libraries(zebvpointer PRIVATE zebwayland)
    set(zeb_vpointer $<TARGET_FILE:zebvpointer>)
  endif()
endif()
add_test(NAME smoke_wayland
  COMMAND sh ${ZEB_GUI_TEST_DIR}/smoke_wayland.sh $<TARGET_FILE:zeb> ${CMAKE_BINARY_DIR}/screenshots ${zeb_vpointer})
set_tests_properties(smoke_wayland PROPERTIES
  TIMEOUT 240
  SKIP_RETURN_CODE 77
  RESOURCE_LOCK zeb_xvfb
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${ZEB_GUI_TEST_DIR}/lsan.supp")

# An editor writing zeb.ctl in steps races the real program's reload for a
# minute: no NewMailCommand from areas that vanished and came back.
add_test(NAME smoke_reload
  COMMAND sh ${ZEB_GUI_TEST_DIR}/smoke_reload.sh $<TARGET_FILE:zeb>)
set_tests_properties(smoke_reload PROPERTIES
  TIMEOUT 240
  ENVIRONMENT "XDG_RUNTIME_DIR=${ZEB_XDG_RUNTIME};LSAN_OPTIONS=suppressions=${ZEB_GUI_TEST_DIR}/lsan.supp")
