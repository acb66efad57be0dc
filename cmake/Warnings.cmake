# Warnings on everywhere; errors when PW_WERROR is set (the test command sets it).
option(PW_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(PW_WERROR)
  add_compile_options(-Werror)
endif()

set(PW_SANITIZE "" CACHE STRING "Sanitizers for the host build (address,undefined | thread)")
if(PW_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  add_compile_options(-fsanitize=${PW_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PW_SANITIZE})
endif()
