# The header-only libraries Debian ships (libcli11-dev, nlohmann-json3-dev),
# staged into the build tree so that the cross build reads the same headers
# as the native one without putting the whole system include folder on its
# path (MinGW would then find glibc's headers). Each becomes an INTERFACE
# target: tcpflash_cli11 and tcpflash_json.
set(TCPFLASH_STAGED_INCLUDE "${CMAKE_BINARY_DIR}/staged/include")

function(tcpflash_stage_headers target folder probe package)
  find_path(TCPFLASH_${target}_DIR NAMES "${folder}/${probe}"
            PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT TCPFLASH_${target}_DIR)
    message(FATAL_ERROR "${folder}/${probe} not found: install ${package}")
  endif()
  file(COPY "${TCPFLASH_${target}_DIR}/${folder}" DESTINATION "${TCPFLASH_STAGED_INCLUDE}")
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE "${TCPFLASH_STAGED_INCLUDE}")
endfunction()

tcpflash_stage_headers(tcpflash_cli11 CLI CLI.hpp libcli11-dev)
tcpflash_stage_headers(tcpflash_json nlohmann json.hpp nlohmann-json3-dev)
