# Shared compile settings and helpers for the product's folders.

add_library(kv_settings INTERFACE)
target_compile_definitions(kv_settings INTERFACE UNICODE _UNICODE)
target_compile_options(kv_settings INTERFACE -Wall -Wextra -Werror)
# Our declarations of what the toolchain lacks (ASPI, VWIN32), seen alike by
# the product on both targets and by the host layer that answers them.
target_include_directories(kv_settings INTERFACE ${PROJECT_SOURCE_DIR}/platform/sdk)

if(KV_TARGET_WIN32)
  target_compile_definitions(kv_settings INTERFACE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0501 WINVER=0x0501)
  # Wine finds no mingw runtime DLLs: everything is linked in.
  target_link_options(kv_settings INTERFACE -static -static-libgcc -static-libstdc++)
  if(KV_SHIP)
    # The static runtime brings its debug data along; users get none of it.
    target_link_options(kv_settings INTERFACE -s)
  endif()
else()
  target_compile_options(kv_settings INTERFACE -Wno-unknown-pragmas)
  if(KV_SANITIZE)
    target_compile_options(kv_settings INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(kv_settings INTERFACE -fsanitize=address,undefined)
  endif()
endif()

# kv_library(name [DEPS ...]): a static library of every .cpp in the
# calling folder, so that adding a file never means editing a list.
function(kv_library name)
  cmake_parse_arguments(KV "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC kv_settings ${KV_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE kv_settings ${KV_DEPS})
  endif()
endfunction()

# kv_test(name DEPS ... [HOST_ONLY file ...]): one GoogleTest program from
# every .cpp in the calling folder. Files named after HOST_ONLY test the host
# layer or the simulated player behind it and are left out of the win32
# build, where the real system answers. Under the win32 target the program
# runs through Wine.
function(kv_test name)
  cmake_parse_arguments(KV "" "" "DEPS;HOST_ONLY" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(KV_TARGET_WIN32)
    foreach(_f IN LISTS KV_HOST_ONLY)
      list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${_f})
    endforeach()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${KV_DEPS} kv_settings gtest_main gtest)
  # Test doubles and fixtures shared between programs.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  include(GoogleTest)
  if(KV_TARGET_WIN32)
    # Discovered when ctest runs, through Wine (the cross emulator).
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "WINEDEBUG=-all")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1")
  endif()
endfunction()

# Our declarations of the system interfaces the toolchain lacks, seen by
# both targets.
target_include_directories(kv_settings INTERFACE ${PROJECT_SOURCE_DIR}/platform/sdk)

# kv_bind_resources(target file.rc): resources a test program binds of its
# own, linked in on win32 and embedded on the host as the program's own are.
function(kv_bind_resources target rc)
  set(_rc ${CMAKE_CURRENT_SOURCE_DIR}/${rc})
  if(KV_TARGET_WIN32)
    target_sources(${target} PRIVATE ${_rc})
    return()
  endif()
  find_program(KV_WINDRES NAMES i686-w64-mingw32-windres windres REQUIRED)
  get_filename_component(_name ${rc} NAME_WE)
  set(_res ${CMAKE_CURRENT_BINARY_DIR}/${_name}.res)
  set(_cpp ${CMAKE_CURRENT_BINARY_DIR}/${_name}_res.cpp)
  add_custom_command(OUTPUT ${_res}
    COMMAND ${KV_WINDRES} -O res ${_rc} ${_res}
    DEPENDS ${_rc})
  add_custom_command(OUTPUT ${_cpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${_res} -DOUT=${_cpp} -P ${PROJECT_SOURCE_DIR}/resources/embed_res.cmake
    DEPENDS ${_res} ${PROJECT_SOURCE_DIR}/resources/embed_res.cmake)
  target_sources(${target} PRIVATE ${_cpp})
endfunction()
