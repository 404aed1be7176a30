add_compile_options(-Wall -Wextra -Wshadow -Wconversion)
if(ORVANE_WERROR)
  add_compile_options(-Werror)
  # GCC 12's optimiser reports overlapping copies and unset values inside
  # std::string and std::optional that cannot happen (false positives of
  # its -Wrestrict and -Wmaybe-uninitialized at -O2 and above): still
  # shown, but they do not fail an optimised build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-error=restrict> $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=maybe-uninitialized>)
  endif()
endif()

# The sub-second arithmetic of brdlink must stay in IEEE single precision:
# no fused multiply-add and no fast-math anywhere in the product.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# Shared libraries must not leave symbols unresolved (skipped when sanitizing:
# clang's ASan runtime is not linked into shared objects).
function(orvane_shared_library target)
  if(NOT ORVANE_SANITIZE)
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
  endif()
endfunction()

# A driver library that writes past a record we hand it must stop the
# program, not corrupt it quietly.
add_compile_options(-fstack-protector-strong)
