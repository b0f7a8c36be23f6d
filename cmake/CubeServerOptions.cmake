# Compiler flags shared by every target of the project.
add_library(cubeserver_options INTERFACE)
target_compile_options(cubeserver_options INTERFACE -Wall -Wextra -Wpedantic)
if(CUBESERVER_WERROR)
  target_compile_options(cubeserver_options INTERFACE -Werror)
endif()
if(CUBESERVER_LOCK_CHECK)
  target_compile_definitions(cubeserver_options INTERFACE CUBESERVER_LOCK_CHECK=1)
endif()
target_include_directories(cubeserver_options INTERFACE ${PROJECT_SOURCE_DIR})

if(CUBESERVER_SANITIZE)
  add_compile_options(-fsanitize=${CUBESERVER_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${CUBESERVER_SANITIZE})
  if(CUBESERVER_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# Fuzz builds instrument every target for coverage (the readers live in the
# libraries, not in the fuzz files) and run under AddressSanitizer and
# UndefinedBehaviorSanitizer; only the fuzz executables link libFuzzer's main.
if(CUBESERVER_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Collects the sources of a folder tree; new files are picked up at the next build.
function(cubeserver_sources out_var)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARGN})
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()
