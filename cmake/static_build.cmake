# tarnwickd-linux: the daemon for other Linux hosts, built from the same compiled objects as
# murveld (its own objects and the module libraries) but linked with every library except the C
# library statically, so a copy runs on any x86-64 Linux with this glibc or a newer one.
# A sanitizer build runs only on this machine: there it is linked like murveld.

get_property(murvel_modules GLOBAL PROPERTY MURVEL_STATIC_MODULES)
add_executable(tarnwickd-linux $<TARGET_OBJECTS:murveld_main> $<TARGET_OBJECTS:murvel_app_assets>)
add_dependencies(tarnwickd-linux ${murvel_modules})

if(MURVEL_SANITIZE)
  target_link_libraries(tarnwickd-linux PRIVATE murvel_routes murvel_cli)
  return()
endif()

# Debian's -dev packages ship these archives beside the shared libraries.
set(murvel_static_archives)
foreach(lib ssl crypto sqlite3 z)
  find_library(MURVEL_STATIC_${lib} NAMES lib${lib}.a REQUIRED)
  list(APPEND murvel_static_archives ${MURVEL_STATIC_${lib}})
endforeach()
find_library(MURVEL_STATIC_sodium NAMES libsodium.a)
if(MURVEL_STATIC_sodium)
  list(APPEND murvel_static_archives ${MURVEL_STATIC_sodium})
endif()

# fmt and toml++ come only as shared libraries: their compiled parts, from their headers.
add_library(murvel_static_extras STATIC ${CMAKE_SOURCE_DIR}/cmake/static/fmt.cpp ${CMAKE_SOURCE_DIR}/cmake/static/toml.cpp)
set_target_properties(murvel_static_extras PROPERTIES UNITY_BUILD OFF)  # two libraries' internals
# The same toml++ settings as the code that uses it (Debian's package gives them as options).
target_compile_options(murvel_static_extras PRIVATE -w
  $<TARGET_PROPERTY:tomlplusplus::tomlplusplus,INTERFACE_COMPILE_OPTIONS>
  $<TARGET_PROPERTY:tomlplusplus::tomlplusplus,INTERFACE_COMPILE_DEFINITIONS>)

set(module_files)
foreach(m ${murvel_modules})
  list(APPEND module_files $<TARGET_FILE:${m}>)
endforeach()
target_link_libraries(tarnwickd-linux PRIVATE
  -Wl,--start-group ${module_files} murvel_static_extras -Wl,--end-group
  ${murvel_static_archives} Threads::Threads ${CMAKE_DL_LIBS})
# Without debug sections it is a fifth of the size to copy to each host; symbols stay.
target_link_options(tarnwickd-linux PRIVATE -static-libstdc++ -static-libgcc -Wl,--strip-debug)
