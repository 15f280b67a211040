# Icon and version information for the Windows executables.
enable_language(RC)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001 -I${PROJECT_SOURCE_DIR}")

# The project's version as the resources write it: 1,0,0,0 and 1.0.0.0.
string(REPLACE ";" "," SORVANE_RC_VERSION "${SORVANE_VERSION_NUMBERS}")
string(REPLACE ";" "." SORVANE_MANIFEST_VERSION "${SORVANE_VERSION_NUMBERS}")
configure_file(${PROJECT_SOURCE_DIR}/ui/win32/sorvane.manifest ${PROJECT_BINARY_DIR}/sorvane.manifest @ONLY)

# Writes the resource script of one executable: its icon and version information.
function(sorvane_resources target file internal description)
  set(SORVANE_RC_FILE "${file}")
  set(SORVANE_RC_INTERNAL "${internal}")
  set(SORVANE_RC_DESCRIPTION "${description}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${internal}.rc")
  configure_file(${PROJECT_SOURCE_DIR}/ui/win32/version.rc.in "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()

