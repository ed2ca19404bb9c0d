# Read in the top folder after every target exists: the script benchmark runs
# Lua 5.4 beside the script host as its reference.
if(TARGET bench_script)
  pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)
  target_link_libraries(bench_script PRIVATE PkgConfig::LUA)
endif()
