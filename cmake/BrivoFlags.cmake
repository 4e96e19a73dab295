# Compiler flags shared by every target.

# Floating point must round the same way on x86 and ARM: no fused multiply-add.
add_compile_options(-ffp-contract=off -Wall -Wextra)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7|armv7-a|armeabi-v7a)")
  set(BRIVO_ARM ON)
  add_compile_options(-march=armv7-a -mfpu=neon)
  if(NOT ANDROID)
    add_compile_options(-mfloat-abi=hard)
  endif()
else()
  set(BRIVO_ARM OFF)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    # SIMDe maps the NEON code onto SSSE3/SSE4 when it may; plain SSE2 is several times slower.
    add_compile_options(-march=x86-64-v2)
  endif()
endif()

if(BRIVO_ASSERTIONS)
  foreach(cfg RELEASE RELWITHDEBINFO MINSIZEREL)
    string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_${cfg} "${CMAKE_CXX_FLAGS_${cfg}}")
    string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_${cfg} "${CMAKE_C_FLAGS_${cfg}}")
  endforeach()
endif()

if(BRIVO_SANITIZE)
  add_compile_options(-fsanitize=${BRIVO_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${BRIVO_SANITIZE})
  if(BRIVO_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
